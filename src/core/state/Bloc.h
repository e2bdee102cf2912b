#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/Launch.h"
#include "core/async/Lifetime.h"
#include "core/errors/AppException.h"

namespace vu {

// Adding an event to a closed container.
class BlocClosedException : public AppException
{
public:
    BlocClosedException()
        : AppException(QStringLiteral("Cannot add new events after calling close"))
    {
    }
    QString typeName() const override { return QStringLiteral("StateError"); }
    QString toString() const override { return QStringLiteral("Bad state: ") + message(); }
};

// The non-template part of every state container: a QObject for lifetimes and queued delivery.
class BlocBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isClosed() const { return _closed; }

Q_SIGNALS:
    // After the listeners of a new state have run.
    void stateChanged();
    void closed();

protected:
    bool _closed = false;
};

// An event-driven state container on the UI loop.
//
// - add(event) delivers the event later, from the event loop, to every handler registered for its type
//   (or a base of it). Handlers are coroutines and run concurrently: one that waits does not hold back
//   the next event.
// - A handler emits through its Emitter: the state is replaced and the listeners run at once. Emitting
//   the object that already is the current state is ignored, and so is every emit after close().
// - add() after close() throws BlocClosedException.
//
// States and events are shared objects; identity, not value, decides "the same state". A handler that
// touches its container after a co_await first checks the guard it took from `emitter.guard()` before
// that co_await: a closed container may already be gone. (The emitter is never called `emit`: Qt defines that word away as a macro.)
template<typename Event, typename State>
class Bloc : public BlocBase
{
public:
    using EventPtr = std::shared_ptr<Event>;
    using StatePtr = std::shared_ptr<State>;
    using Listener = std::function<void(const StatePtr &)>;

private:
    // What outlives the container: handlers still running hold it through their Emitter.
    struct Core
    {
        StatePtr state;
        Lifetime open; // ended by close()
        int nextListenerId = 1;
        struct Entry
        {
            int id;
            QPointer<QObject> context;
            bool hasContext;
            Listener listener;
        };
        std::vector<Entry> listeners;
        QPointer<BlocBase> owner;
    };

public:
    class Emitter
    {
    public:
        explicit Emitter(std::shared_ptr<Core> core)
            : _core(std::move(core))
        {
        }
        void operator()(StatePtr state) const { Bloc::emitInto(_core, std::move(state)); }
        // Reports the container gone once it is closed (see Lifetime).
        LifetimeGuard guard() const { return _core->open.guard(); }
        StatePtr state() const { return _core->state; }

    private:
        std::shared_ptr<Core> _core;
    };

    using Handler = std::function<QCoro::Task<void>(EventPtr, Emitter)>;

    explicit Bloc(StatePtr initialState, QObject *parent = nullptr)
        : BlocBase(parent)
        , _core(std::make_shared<Core>())
    {
        _core->state = std::move(initialState);
        _core->owner = this;
    }

    ~Bloc() override { close(); }

    StatePtr state() const { return _core->state; }

    void add(EventPtr event)
    {
        if (_core->open.ended())
            throw BlocClosedException();
        QMetaObject::invokeMethod(this, [this, event = std::move(event)] { deliver(event); }, Qt::QueuedConnection);
    }

    template<typename T, typename... Args>
    void addNew(Args &&...args)
    {
        add(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // Ends the container: no more events, no more states. Handlers still running finish without effect.
    void close()
    {
        if (_core->open.ended())
            return;
        _core->open.end();
        _closed = true;
        _core->listeners.clear();
        Q_EMIT closed();
    }

    // Calls `listener` with every new state while `context` lives (no context: until removed or closed).
    int listen(QObject *context, Listener listener)
    {
        const int id = _core->nextListenerId++;
        _core->listeners.push_back({id, context, context != nullptr, std::move(listener)});
        return id;
    }

    void removeListener(int id)
    {
        std::erase_if(_core->listeners, [id](const auto &entry) { return entry.id == id; });
    }

protected:
    // Registers the handler for events of type T (and types derived from it).
    template<typename T>
    void on(std::function<QCoro::Task<void>(std::shared_ptr<T>, Emitter)> handler)
    {
        _handlers.push_back([handler = std::move(handler)](EventPtr event, Emitter emitter) -> std::optional<QCoro::Task<void>> {
            if (auto typed = std::dynamic_pointer_cast<T>(event))
                return handler(std::move(typed), std::move(emitter));
            return std::nullopt;
        });
    }

    // Member-function handlers: `on<SomeEvent>(&MyBloc::_onSomeEvent)`.
    template<typename T, typename Self>
    void on(QCoro::Task<void> (Self::*handler)(std::shared_ptr<T>, Emitter))
    {
        Self *self = static_cast<Self *>(this);
        on<T>(std::function<QCoro::Task<void>(std::shared_ptr<T>, Emitter)>(
            [self, handler](std::shared_ptr<T> event, Emitter emitter) { return (self->*handler)(std::move(event), std::move(emitter)); }));
    }

    // Emits from outside a handler (construction helpers, tests of subclasses).
    void emitState(StatePtr state) { emitInto(_core, std::move(state)); }

private:
    using Dispatch = std::function<std::optional<QCoro::Task<void>>(EventPtr, Emitter)>;

    void deliver(const EventPtr &event)
    {
        if (_core->open.ended())
            return;
        for (const Dispatch &dispatch : _handlers) {
            if (auto task = dispatch(event, Emitter(_core)))
                launch(std::move(*task));
        }
    }

    static void emitInto(const std::shared_ptr<Core> &core, StatePtr state)
    {
        if (core->open.ended() || state.get() == core->state.get())
            return;
        core->state = state;
        // A listener may add or remove listeners, or close the container.
        const auto listeners = core->listeners;
        for (const auto &entry : listeners) {
            if (core->open.ended())
                return;
            if (entry.hasContext && !entry.context)
                continue;
            entry.listener(state);
        }
        std::erase_if(core->listeners, [](const auto &entry) { return entry.hasContext && !entry.context; });
        if (core->owner && !core->open.ended())
            Q_EMIT core->owner->stateChanged();
    }

    std::shared_ptr<Core> _core;
    std::vector<Dispatch> _handlers;
};

} // namespace vu
