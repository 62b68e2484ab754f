#pragma once

#include <chrono>
#include <cstddef>

namespace velk {

// Bounds the memory that XML documents being read at the same time may take. A large document
// (its text, its DOM and the tree copied from it) holds a share of one budget while it is in
// memory, and waits in turn while the budget is spent: the 32 HTTP workers, the settings
// readers and the definition loads cannot each hold a large DOM at once. Small documents, every
// normal request and settings file, take no share and never wait. When the last share of a
// thread ends after a very large document, the memory it took is given back to the system.
class ParseMemoryBudget {
 public:
  // What all shares together hold at most.
  static constexpr std::size_t kBudgetBytes = 24 * 1024 * 1024;
  // A document estimated below this takes no share.
  static constexpr std::size_t kSmallBytes = 256 * 1024;
  // A share of at least this gives the heap's free pages back to the system when it ends. The
  // largest legitimate document (the 8 x 31 plant's settings) is estimated at some 6 MB; giving
  // pages back costs about a millisecond and the faults of taking them again, which a load of
  // such a file need not pay.
  static constexpr std::size_t kGiveBackBytes = 8 * 1024 * 1024;
  // A share that has waited this long is taken beyond the budget (with a W line): a thread
  // that holds a lock while it reads a document may be what the holders of the budget wait
  // for, and an overdrawn budget is better than two threads waiting on each other for ever.
  static constexpr long kMaxWaitMs = 10000;

  // What a document takes while it is read: its text (and a copy of it), and the DOM and tree
  // nodes of its elements and attributes, generously.
  static std::size_t Estimate(std::size_t textBytes, std::size_t elements, std::size_t attributes);
  // Whether a share of `bytes` takes part of the budget (and so may wait).
  static bool TakesShare(std::size_t bytes) { return bytes >= kSmallBytes; }
  // What the shares hold now, and how many wait for theirs.
  static std::size_t InUse();
  static std::size_t Waiting();
  // kMaxWaitMs for the tests that see a share taken beyond the budget.
  static void SetMaxWaitForTest(std::chrono::milliseconds wait);

  // A share held from construction to destruction. It takes `bytes` of the budget (all of it at
  // most), waiting behind the shares asked for before it until they fit (kMaxWaitMs at most). A
  // thread may nest shares: an inner one that asks for no more than the thread holds takes nothing;
  // one that asks for more gives the thread's share back and waits for the larger one, so that no
  // thread ever waits while it holds part of the budget. The thread's share is given back when its
  // outermost share ends, and with it the heap's free pages after a share of kGiveBackBytes.
  class Share {
   public:
    explicit Share(std::size_t bytes);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
  };
};

}  // namespace velk
