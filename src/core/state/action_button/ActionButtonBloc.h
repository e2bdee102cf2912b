#pragma once

#include <functional>
#include <memory>

#include "core/state/AppFeature.h"

namespace vu {

class ActionButtonEvent
{
public:
    virtual ~ActionButtonEvent() = default;
};

// The button was pressed; `event` is the feature event to dispatch.
template<typename E>
class ActionButtonPressedEvent : public ActionButtonEvent
{
public:
    explicit ActionButtonPressedEvent(std::shared_ptr<E> event)
        : event(std::move(event))
    {
    }
    const std::shared_ptr<E> event;
};

// The feature has finished the work the press started.
class ActionButtonResetEvent : public ActionButtonEvent
{
};

// The three states are shared constants: emitting the current one again changes nothing.
class ActionButtonState
{
public:
    virtual ~ActionButtonState() = default;
};
class ActionButtonReady : public ActionButtonState
{
public:
    static std::shared_ptr<const ActionButtonState> instance();
};
class ActionButtonLoading : public ActionButtonState
{
public:
    static std::shared_ptr<const ActionButtonState> instance();
};
class ActionButtonDeclined : public ActionButtonState
{
public:
    static std::shared_ptr<const ActionButtonState> instance();
};

// The container behind one action button: a press dispatches the feature event and shows loading until
// the feature calls reset(); presses while loading are ignored.
template<typename E>
class ActionButtonBloc : public Bloc<ActionButtonEvent, const ActionButtonState>
{
    using Base = Bloc<ActionButtonEvent, const ActionButtonState>;

public:
    // Dispatches a feature event, in practice by adding it to the feature container; throws when it cannot.
    using DispatchEvent = std::function<void(std::shared_ptr<E>)>;

    explicit ActionButtonBloc(DispatchEvent dispatch, QObject *parent = nullptr)
        : Base(ActionButtonReady::instance(), parent)
        , _dispatch(std::move(dispatch))
    {
        this->template on<ActionButtonPressedEvent<E>>(&ActionButtonBloc::_onActionButtonPressed);
        this->template on<ActionButtonResetEvent>(&ActionButtonBloc::_onActionButtonReset);
    }

    void callEvent(std::shared_ptr<E> event) { add(std::make_shared<ActionButtonPressedEvent<E>>(std::move(event))); }
    // A feature may finish its work after its button has gone (the button closes the container when it
    // leaves the screen): resetting a closed container does nothing.
    void reset()
    {
        if (this->isClosed())
            return;
        add(std::make_shared<ActionButtonResetEvent>());
    }

    bool isLoading() const { return state() == ActionButtonLoading::instance(); }

private:
    QCoro::Task<void> _onActionButtonPressed(std::shared_ptr<ActionButtonPressedEvent<E>> event, typename Base::Emitter emitter)
    {
        if (emitter.state() == ActionButtonLoading::instance())
            co_return;
        emitter(ActionButtonLoading::instance());
        try {
            _dispatch(event->event);
        } catch (...) {
            emitter(ActionButtonDeclined::instance());
        }
    }

    QCoro::Task<void> _onActionButtonReset(std::shared_ptr<ActionButtonResetEvent>, typename Base::Emitter emitter)
    {
        emitter(ActionButtonReady::instance());
        co_return;
    }

    DispatchEvent _dispatch;
};

// A dispatch routine that adds the event to `bloc`; a closed or destroyed container makes it throw.
template<typename E, typename B>
typename ActionButtonBloc<E>::DispatchEvent dispatchTo(B *bloc)
{
    return [guard = QPointer<B>(bloc)](std::shared_ptr<E> event) {
        if (!guard)
            throw BlocClosedException();
        guard->add(std::move(event));
    };
}

} // namespace vu
