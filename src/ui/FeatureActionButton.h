#pragma once

#include <functional>
#include <memory>

#include "core/state/action_button/ActionButtonBloc.h"
#include "ui/ActionButton.h"

namespace vu {

// The look of a feature button, by the state of its container.
class FeatureActionButtonBase : public ActionButton
{
    Q_OBJECT
public:
    enum class Look { Ready, Loading, Declined };

    Look look() const { return _look; }
    const QString &label() const { return _label; }

protected:
    FeatureActionButtonBase(QString label, QWidget *parent);
    void showLook(Look look);
    virtual void tapped() = 0;

private:
    QString _label;
    Look _look = Look::Declined;
};

// The button of a feature form, bound to its ActionButtonBloc: a tap builds the feature event from the
// form's current input and hands it to the container, which ignores it while loading. The button owns
// the container from here on and closes it when it goes.
template<typename E>
class FeatureActionButton : public FeatureActionButtonBase
{
public:
    using CreateEvent = std::function<std::shared_ptr<E>()>;

    static FeatureActionButton *text(std::shared_ptr<ActionButtonBloc<E>> buttonBloc, CreateEvent createEvent,
                                     const QString &label, QWidget *parent = nullptr)
    {
        return new FeatureActionButton(std::move(buttonBloc), std::move(createEvent), label, parent);
    }

    ~FeatureActionButton() override { _buttonBloc->close(); }

    ActionButtonBloc<E> *buttonBloc() const { return _buttonBloc.get(); }

protected:
    void tapped() override
    {
        if (!_buttonBloc->isClosed())
            _buttonBloc->callEvent(_createEvent());
    }

private:
    FeatureActionButton(std::shared_ptr<ActionButtonBloc<E>> buttonBloc, CreateEvent createEvent, const QString &label,
                        QWidget *parent)
        : FeatureActionButtonBase(label, parent)
        , _buttonBloc(std::move(buttonBloc))
        , _createEvent(std::move(createEvent))
    {
        showLook(lookOf(_buttonBloc->state()));
        _buttonBloc->listen(this, [this](const std::shared_ptr<const ActionButtonState> &state) { showLook(lookOf(state)); });
    }

    static Look lookOf(const std::shared_ptr<const ActionButtonState> &state)
    {
        if (state == ActionButtonLoading::instance())
            return Look::Loading;
        if (state == ActionButtonDeclined::instance())
            return Look::Declined;
        return Look::Ready;
    }

    std::shared_ptr<ActionButtonBloc<E>> _buttonBloc;
    CreateEvent _createEvent;
};

} // namespace vu
