#pragma once

namespace velk::test {

// A loopback TCP port for a peer or daemon a test starts, or -1. It lies below the kernel's
// ephemeral range, so no outgoing connection of a concurrent test takes it between the pick and
// the peer's bind, and it is reserved by a lock file held until this process ends, so no other
// test process (of any build tree) picks it meanwhile. Free when picked: nothing listens or is
// bound on it.
int ReserveLoopbackPort();

}  // namespace velk::test
