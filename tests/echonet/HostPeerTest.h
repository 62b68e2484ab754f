#pragma once

// The fixture of the suites that run the host against the echonet-lite node: the host's side in
// namespace a, the node in namespace b, the host's log lines captured.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "echonet/EchonetPeer.h"
#include "echonet/ElHostSteps.h"

namespace velk::test {

class HostPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PeerMissing(), "");
    ASSERT_TRUE(namespaces_.Create()) << "network namespaces (the suites run as root)";
    // Answers that come may take their time on a loaded machine; suites that judge the
    // 500 ms wait itself set it back.
    el_host_state().wait_ms = 3000;
  }
  void TearDown() override { el_host_state().wait_ms = 500; }

  void AsHost(const std::function<void()>& body) { RunInNamespace(namespaces_.a(), body); }
  bool StartNode(const std::vector<std::string>& options) {
    return node_.Start(namespaces_.b(), options);
  }

  // A field of the frame a node printed ("" when it has none).
  static std::string Field(const Poco::JSON::Object::Ptr& frame, const std::string& name) {
    const Poco::JSON::Object::Ptr els = frame ? frame->getObject("els") : nullptr;
    return els && els->has(name) ? els->getValue<std::string>(name) : "";
  }
  // The frames the node got from the host addressed to `deoj` (every one for "").
  std::vector<Poco::JSON::Object::Ptr> RequestsTo(const std::string& deoj) const {
    std::vector<Poco::JSON::Object::Ptr> requests;
    for (const auto& frame : node_.Frames()) {
      if (frame->getValue<std::string>("address") == NamespacePair::kAddressA &&
          (deoj.empty() || Field(frame, "DEOJ") == deoj))
        requests.push_back(frame);
    }
    return requests;
  }

  ScopedLogCapture log_;
  NamespacePair namespaces_;
  PeerNode node_;
};

}  // namespace velk::test
