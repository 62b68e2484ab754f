/*
 * Turns a tree of message elements into DOM nodes and confines a bad value to the element that
 * holds it. ToXml creates the node, then runs SetupAttributes, AppendText and the children's ToXml
 * in that order. A rejected value ends in Skip, whose exception unwinds to the parent's ToXml,
 * which leaves that child out and carries on. A process-wide counter collects failures until a
 * ToXml that completes, or the document when its root fails, reports them.
 */
#include "messages/PVXMLElement.h"

#include <Poco/DOM/Text.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <atomic>
#include <utility>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/XmlText.h"

namespace velk {

namespace {

const char kTag[] = "PvXmlElm";

// Elements dropped since the last report. Documents are built on several threads (command
// workers and the server link), so it is atomic.
std::atomic<int> g_failure_count{0};

// Does not return, so callers need no exit after it. A rejected value in a child adds 2 to the
// counter, once here and once in the parent's catch; the report only asks whether the count is
// above 0.
[[noreturn]] void Skip(const std::string& message) {
  LoggerLog::E(kTag, message);
  g_failure_count.fetch_add(1);
  throw SkipXmlElementException(message);
}

// Logs a child that could not be built or appended for another reason than a skip; called
// inside a catch block.
void AppendChildFailed(const std::string& parentTag, const PVXMLElement& child) {
  g_failure_count.fetch_add(1);
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight this would end the
    // program. Poco::Exception must come before std::exception, its base, or displayText would be
    // lost.
    throw;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, Poco::format("Failed to append child XML element. parent=%s, child=%s, "
                                    "message=%s. Skip child element.",
                                    parentTag, child.GetTagName(), e.displayText()));
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, Poco::format("Failed to append child XML element. parent=%s, child=%s, "
                                    "message=%s. Skip child element.",
                                    parentTag, child.GetTagName(), std::string(e.what())));
  } catch (...) {
    LoggerLog::E(kTag, Poco::format("Failed to append child XML element. parent=%s, child=%s, "
                                    "unknown exception. Skip child element.",
                                    parentTag, child.GetTagName()));
  }
}

}  // namespace

PVXMLElement::~PVXMLElement() = default;

std::string PVXMLElement::GetTagName() const { return ""; }

void PVXMLElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> /*element*/) const {}

std::string PVXMLElement::GetText() const { return ""; }

void PVXMLElement::AddChild(std::shared_ptr<PVXMLElement> child) {
  if (child) children.push_back(std::move(child));
}

int PVXMLElement::PendingFailureCount() { return g_failure_count.load(); }

void PVXMLElement::CountFailure() { g_failure_count.fetch_add(1); }

void PVXMLElement::ReportPendingFailures() {
  // Test and reset in one step, so a failure counted by another thread is reported by exactly
  // one of them.
  if (g_failure_count.exchange(0) > 0) {
    SystemErrorManager::GetInstance()->DetectDBXmlError();
  }
}

void PVXMLElement::SetAttribute(const std::string& name, const std::string& value,
                                Poco::AutoPtr<Poco::XML::Element> element) const {
  std::string charCode;
  // Checked before the try: the exception from Skip is itself a std::exception, so the handler
  // below would catch it and log and count the same value twice.
  if (XmlText::FindInvalid(value, &charCode)) {
    Skip(Poco::format(
        "Invalid XML 1.0 character detected in attribute. element=%s, attribute=%s, value=%s, "
        "invalid_char=%s. Skip this element.",
        GetTagName(), name, value, charCode));
  }
  try {
    element->setAttribute(name, value);
  } catch (const Poco::Exception& e) {
    Skip(Poco::format(
        "Failed to set XML attribute. element=%s, attribute=%s, value=%s, message=%s. Skip this "
        "element.",
        GetTagName(), name, value, e.displayText()));
  } catch (const std::exception& e) {
    Skip(Poco::format(
        "Failed to set XML attribute. element=%s, attribute=%s, value=%s, message=%s. Skip this "
        "element.",
        GetTagName(), name, value, std::string(e.what())));
  } catch (...) {
    Skip(Poco::format(
        "Failed to set XML attribute. element=%s, attribute=%s, value=%s, unknown exception. "
        "Skip this element.",
        GetTagName(), name, value));
  }
}

void PVXMLElement::SetCleanedAttribute(const std::string& name, const std::string& value,
                                       Poco::AutoPtr<Poco::XML::Element> element) const {
  std::string charCode;
  if (!XmlText::FindInvalid(value, &charCode)) {
    SetAttribute(name, value, element);
    return;
  }
  const std::string cleaned = XmlText::RemoveInvalid(value);
  // Logs the cleaned value, with the removed character described separately.
  LoggerLog::E(kTag, Poco::format("Invalid XML 1.0 character removed from attribute. element=%s, "
                                  "attribute=%s, value=%s, invalid_char=%s.",
                                  GetTagName(), name, cleaned, charCode));
  // Counted although the element stays in the message, so the altered value is still reported.
  CountFailure();
  SetAttribute(name, cleaned, element);
}

void PVXMLElement::AppendText(Poco::XML::Document* document,
                              Poco::AutoPtr<Poco::XML::Element> element) const {
  const std::string text = GetText();
  if (text.empty()) return;
  std::string charCode;
  if (XmlText::FindInvalid(text, &charCode)) {
    Skip(Poco::format(
        "Invalid XML 1.0 character detected in text. element=%s, invalid_char=%s. Skip this "
        "element.",
        GetTagName(), charCode));
  }
  try {
    // The AutoPtr gives up the creation reference at the end of the block; the tree holds its own
    // after appendChild.
    Poco::AutoPtr<Poco::XML::Text> node = document->createTextNode(text);
    element->appendChild(node);
  } catch (const Poco::Exception& e) {
    Skip(Poco::format("Failed to append XML text node. element=%s, message=%s. Skip this element.",
                      GetTagName(), e.displayText()));
  } catch (const std::exception& e) {
    Skip(Poco::format("Failed to append XML text node. element=%s, message=%s. Skip this element.",
                      GetTagName(), std::string(e.what())));
  } catch (...) {
    Skip(Poco::format(
        "Failed to append XML text node. element=%s, unknown exception. Skip this element.",
        GetTagName()));
  }
}

Poco::AutoPtr<Poco::XML::Element> PVXMLElement::ToXml(Poco::XML::Document* document) const {
  const std::string tag = GetTagName();
  // Stands outside the try, so an exception from it leaves unchanged; a parent then handles it in
  // its catch-all through AppendChildFailed.
  Poco::AutoPtr<Poco::XML::Element> element = document->createElement(tag);

  try {
    SetupAttributes(element);
  } catch (const SkipXmlElementException&) {
    // Caught ahead of std::exception, its base, so the original reason travels on to the parent's
    // log line.
    LoggerLog::E(
        kTag, Poco::format("Failed to setup XML attributes. element=%s Skip this element.", tag));
    throw;
  } catch (const Poco::Exception& e) {
    const std::string message =
        Poco::format("Failed to setup XML attributes. element=%s, message=%s. Skip this element.",
                     tag, e.displayText());
    LoggerLog::E(kTag, message);
    // Turned into a skip so that the parent sees one kind of failure; the counting is left to the
    // parent's catch.
    throw SkipXmlElementException(message);
  } catch (const std::exception& e) {
    const std::string message =
        Poco::format("Failed to setup XML attributes. element=%s, message=%s. Skip this element.",
                     tag, std::string(e.what()));
    LoggerLog::E(kTag, message);
    throw SkipXmlElementException(message);
  } catch (...) {
    const std::string message = Poco::format(
        "Failed to setup XML attributes. element=%s, unknown exception. Skip this element.", tag);
    LoggerLog::E(kTag, message);
    throw SkipXmlElementException(message);
  }

  // A text failure drops this element before any child is built. Running it first also keeps the
  // text node ahead of the children.
  AppendText(document, element);

  // The children are built in order (so their log lines come in order) and inserted
  // afterwards. Poco's DOM walks the sibling list on every append, so they are inserted from
  // the back, each before the one inserted last: a list of thousands of records stays linear.
  std::vector<std::pair<const PVXMLElement*, Poco::AutoPtr<Poco::XML::Element>>> built;
  built.reserve(children.size());
  for (const auto& child : children) {
    if (!child) continue;
    try {
      built.emplace_back(child.get(), child->ToXml(document));
    } catch (const SkipXmlElementException& e) {
      // Also covers skips thrown without the Skip helper, such as a record with no time.
      CountFailure();
      LoggerLog::E(kTag, Poco::format("Skip child XML element. parent=%s, child=%s, reason=%s.",
                                      tag, child->GetTagName(), std::string(e.what())));
    } catch (...) {
      AppendChildFailed(tag, *child);
    }
  }
  // A null reference node makes the first insert an append. Children A, B, C go in as C, then B
  // before C, then A before B. The pointer is only borrowed; it stays valid because the vector
  // holds a reference to each node.
  Poco::XML::Node* next = nullptr;
  for (auto it = built.rbegin(); it != built.rend(); ++it) {
    try {
      element->insertBefore(it->second, next);
      // Moves only after a successful insert, so if B fails, A still goes directly before C.
      next = it->second;
    } catch (...) {
      AppendChildFailed(tag, *it->first);
    }
  }

  // Not reached when this element itself is dropped; its count then waits for a later call. Nested
  // elements call this too, so a failure can be reported before the whole document is built.
  ReportPendingFailures();
  return element;
}

}  // namespace velk
