#pragma once

#include <Poco/Notification.h>

namespace velk {

// A unit of work queued on a Channel and executed on its worker thread. Subclasses carry their
// data as members and override Execute. Reference-counted: the channel takes over the
// reference created by `new` and the last release destroys the request.
class Request : public Poco::Notification {
 public:
  Request() = default;
  // The job; the base does nothing.
  virtual void Execute() {}

 protected:
  ~Request() override = default;
};

}  // namespace velk
