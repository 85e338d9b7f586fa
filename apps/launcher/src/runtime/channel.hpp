// An unbounded multi-producer, single-consumer channel.
//
// Ownership: make_channel() returns one Receiver (move-only) and one Sender (copyable;
// every copy is another producer). The shared state lives until the last end is gone.
// The channel is closed when every Sender is gone or the Receiver is gone; a send into a
// closed channel is discarded. Dropping the Receiver releases the messages still waiting.
//
// Threads: any number of threads may send at once, each through its own Sender object;
// one thread at a time receives. Every operation holds one mutex just long enough to
// move a message in or out of a deque, never while a message is destroyed and never
// waiting for the other side: try_receive() on an empty channel returns at once.
// The channel carries about one message per receive buffer of a download, so the lock
// is never contended in a way that matters, and its correctness needs no reasoning
// about memory orderings (bench_transfer measures the whole path).
//
// Order: messages come out in the order their sends completed, across all senders.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace marrowfell::runtime {

namespace detail {

template <class T>
class ChannelState {
public:
    ChannelState() = default;
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    // False when the receiver is gone; `value` is then released by the caller's frame,
    // outside the lock.
    bool push(T value) {
        const std::lock_guard lock(mutex_);
        if (!receiver_alive_) return false;
        queue_.push_back(std::move(value));
        return true;
    }

    std::optional<T> pop() {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        std::optional<T> value(std::move(queue_.front()));
        queue_.pop_front();
        return value;
    }

    void add_sender() {
        const std::lock_guard lock(mutex_);
        ++senders_;
    }
    void remove_sender() {
        const std::lock_guard lock(mutex_);
        --senders_;
    }
    bool has_senders() const {
        const std::lock_guard lock(mutex_);
        return senders_ > 0;
    }

    // Closes the channel for senders and releases what is waiting, outside the lock
    // (a payload's memory can take a while to give back).
    void close_receiver() {
        std::deque<T> waiting;
        {
            const std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            waiting.swap(queue_);
        }
    }
    bool receiver_alive() const {
        const std::lock_guard lock(mutex_);
        return receiver_alive_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> queue_;
    long senders_ = 1;  // make_channel's first Sender
    bool receiver_alive_ = true;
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

    // The oldest waiting message, or nothing. Never waits for a message.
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
