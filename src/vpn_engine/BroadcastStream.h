#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <vector>

namespace vu {

// A stream of values for any number of listeners. A value added is delivered asynchronously (from the
// event loop, after the adding code has finished its step), in the order added, to the listeners present
// when it was added and still listening at delivery. Values added while nobody listens are lost.
template<typename T>
class BroadcastStream
{
    struct Shared
    {
        std::map<std::uint64_t, std::function<void(const T &)>> listeners;
        std::uint64_t nextId = 1;
    };

public:
    // Ends its listening when destroyed or cancelled.
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        Subscription(Subscription &&other) noexcept
            : _shared(std::move(other._shared))
            , _id(std::exchange(other._id, 0))
        {
        }
        Subscription &operator=(Subscription &&other) noexcept
        {
            if (this != &other) {
                cancel();
                _shared = std::move(other._shared);
                _id = std::exchange(other._id, 0);
            }
            return *this;
        }
        ~Subscription() { cancel(); }

        void cancel()
        {
            if (auto shared = _shared.lock())
                shared->listeners.erase(_id);
            _shared.reset();
            _id = 0;
        }
        bool isActive() const { return _id != 0 && !_shared.expired(); }

    private:
        friend class BroadcastStream;
        Subscription(std::weak_ptr<Shared> shared, std::uint64_t id)
            : _shared(std::move(shared))
            , _id(id)
        {
        }
        std::weak_ptr<Shared> _shared;
        std::uint64_t _id = 0;
    };

    [[nodiscard]] Subscription listen(std::function<void(const T &)> listener)
    {
        const std::uint64_t id = _shared->nextId++;
        _shared->listeners.emplace(id, std::move(listener));
        return Subscription(_shared, id);
    }

    // Listens for as long as `context` lives.
    void listen(QObject *context, std::function<void(const T &)> listener)
    {
        auto subscription = std::make_shared<Subscription>(listen(
            [guard = QPointer<QObject>(context), listener = std::move(listener)](const T &value) {
                if (guard)
                    listener(value);
            }));
        QObject::connect(context, &QObject::destroyed, [subscription] { subscription->cancel(); });
    }

    void add(T value)
    {
        std::vector<std::uint64_t> present;
        for (const auto &entry : _shared->listeners)
            present.push_back(entry.first);
        if (present.empty())
            return;
        QTimer::singleShot(0, [weak = std::weak_ptr<Shared>(_shared), present = std::move(present), value = std::move(value)] {
            for (std::uint64_t id : present) {
                auto shared = weak.lock();
                if (!shared)
                    return;
                auto it = shared->listeners.find(id);
                if (it == shared->listeners.end())
                    continue;
                // A copy: the listener may cancel itself or others while it runs.
                auto listener = it->second;
                listener(value);
            }
        });
    }

    std::size_t listenerCount() const { return _shared->listeners.size(); }

private:
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
};

} // namespace vu
