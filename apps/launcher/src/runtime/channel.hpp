// An unbounded multi-producer, single-consumer channel.
//
// Ownership: make_channel() returns one Receiver (move-only) and one Sender (copyable;
// every copy is another producer). The shared state lives until the last end is gone.
// The channel is closed when every Sender is gone or the Receiver is gone; a send into a
// closed channel is discarded. Dropping the Receiver releases the messages still waiting.
//
// Threads: any number of threads may send at once, each through its own Sender object;
// one thread at a time receives. No operation takes a lock or waits: a send is one
// allocation and one atomic exchange, a receive reads at most two atomics.
//
// Order: messages come out in the order their sends completed, across all senders.
// The queue is the intrusive node queue of Dmitry Vyukov: a producer swings `head_` to
// its node, then links the previous node to it. Between those two steps the consumer
// sees the previous node without a successor and reports "nothing yet"; the message
// whose send is still in progress appears on a later receive.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace marrowfell::runtime {

namespace detail {

template <class T>
class ChannelState {
public:
    ChannelState() : head_(stub()), tail_(stub()) {}
    ~ChannelState() {
        drain();
        if (tail_ != stub()) std::unique_ptr<Node> last_stub(tail_);
    }
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    bool push(T value) {
        if (!receiver_alive_.load(std::memory_order_acquire)) return false;
        auto node = std::make_unique<Node>(std::move(value));
        Node* raw = node.release();  // owned by the queue until popped
        Node* previous = head_.exchange(raw, std::memory_order_acq_rel);
        previous->next.store(raw, std::memory_order_release);
        return true;
    }

    // Single consumer only.
    std::optional<T> pop() {
        Node* tail = tail_;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (next == nullptr) return std::nullopt;
        // `next` becomes the new stub; its value moves out and the old stub is freed.
        tail_ = next;
        std::optional<T> value = std::move(next->value);
        next->value.reset();
        if (tail != stub()) std::unique_ptr<Node> released(tail);
        return value;
    }

    // Single consumer only (or no producer left).
    void drain() {
        while (pop()) {
        }
    }

    void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }
    void remove_sender() { senders_.fetch_sub(1, std::memory_order_acq_rel); }
    bool has_senders() const { return senders_.load(std::memory_order_acquire) > 0; }
    void close_receiver() { receiver_alive_.store(false, std::memory_order_release); }
    bool receiver_alive() const { return receiver_alive_.load(std::memory_order_acquire); }

private:
    struct Node {
        Node() = default;
        explicit Node(T v) : value(std::move(v)) {}
        std::atomic<Node*> next{nullptr};
        std::optional<T> value;
    };

    Node* stub() { return &stub_; }

    Node stub_;
    std::atomic<Node*> head_;  // the last pushed node; producers swing it
    Node* tail_;               // the node before the oldest message; consumer only
    std::atomic<long> senders_{1};
    std::atomic<bool> receiver_alive_{true};
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the channel is closed: the message was discarded.
    bool send(T value) const { return state_ && state_->push(std::move(value)); }
    bool is_closed() const { return !state_ || !state_->receiver_alive(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    // The state counts this first Sender already.
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (state_) state_->remove_sender();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;  // a receiver of nothing, closed
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { release(); }

    // The oldest waiting message, or nothing. Never waits.
    std::optional<T> try_receive() { return state_ ? state_->pop() : std::nullopt; }

    // True once every Sender is gone: whatever try_receive() still returns is all
    // there will ever be.
    bool is_closed() const { return !state_ || !state_->has_senders(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        state_->close_receiver();
        // Releases what is waiting now; a send racing with this lands in the queue
        // and is released with the state when the last Sender goes.
        state_->drain();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace marrowfell::runtime
