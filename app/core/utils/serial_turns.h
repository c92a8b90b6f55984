#pragma once
// Runs asynchronous sequences one at a time, in the order they asked:
//
//   SerialTurns::Ticket ticket = turns.enter();   // the order is fixed here
//   co_await ticket.wait();                        // the previous one has ended
//   ...                                            // the ticket's end lets the next one run
//
// A ticket ends when it is destroyed (also when its coroutine throws).
#include <memory>
#include <utility>

#include "platform/async/completer.h"

namespace nelvo {

class SerialTurns {
 public:
  class Ticket {
   public:
    Ticket(std::shared_ptr<platform::Completer<bool>> previous, std::shared_ptr<platform::Completer<bool>> mine)
        : previous_(std::move(previous)), mine_(std::move(mine)) {}
    Ticket(Ticket&& o) noexcept : previous_(std::move(o.previous_)), mine_(std::move(o.mine_)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      if (mine_) mine_->complete(true);
    }
    platform::Completer<bool>::Awaiter wait() const {
      if (previous_) return previous_->wait();
      return mine_ready()->wait();
    }

   private:
    static std::shared_ptr<platform::Completer<bool>> mine_ready() {
      auto done = std::make_shared<platform::Completer<bool>>();
      done->complete(true);
      return done;
    }
    std::shared_ptr<platform::Completer<bool>> previous_;
    std::shared_ptr<platform::Completer<bool>> mine_;
  };

  Ticket enter() {
    auto mine = std::make_shared<platform::Completer<bool>>();
    std::shared_ptr<platform::Completer<bool>> previous = std::move(tail_);
    tail_ = mine;
    return Ticket(std::move(previous), std::move(mine));
  }

 private:
  std::shared_ptr<platform::Completer<bool>> tail_;
};

}  // namespace nelvo
