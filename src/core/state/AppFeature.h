#pragma once

#include <QList>
#include <QString>

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>

#include "core/state/Bloc.h"

namespace vu {

// The error value a feature hands to its screen: a heading and a body, each a message-key name or a
// ready text. Set once, never changed.
class AppFeatureException : public std::exception
{
public:
    AppFeatureException(QString title, QString message)
        : _title(std::move(title))
        , _message(std::move(message))
        , _what((_title + QStringLiteral(": ") + _message).toUtf8())
    {
    }

    const QString &title() const { return _title; }
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _title;
    QString _message;
    QByteArray _what;
};

// The queue of errors a state carries to the screen. Reading `exception()` removes the first one, so each
// is shown at most once.
class AppFeatureExceptionStateMixin
{
public:
    const QList<AppFeatureException> &exceptions() const { return _exceptions; }
    bool hasExceptions() const { return !_exceptions.isEmpty(); }
    // Removes and returns the first queued error; the queue must not be empty.
    AppFeatureException exception();
    void addException(AppFeatureException exception) { _exceptions.append(std::move(exception)); }

private:
    QList<AppFeatureException> _exceptions;
};

// Base of the events of the feature containers.
class AppFeatureEvent
{
public:
    virtual ~AppFeatureEvent() = default;
};

// Base of the states of the feature containers.
class AppFeatureState : public AppFeatureExceptionStateMixin
{
public:
    virtual ~AppFeatureState() = default;
};

// Base of the feature containers whose states carry the error queue.
//
// A container is made only through create<T>(...): it constructs T and then runs initBlocButtons(), which
// can reach T's override only once T is complete, so no container exists without its button containers.
// A subclass therefore declares its constructors protected (not private) and is not final:
//
//     class ProfileBloc : public AppFeatureBloc<ProfileEvent, ProfileState>
//     {
//         Q_OBJECT
//     public:
//         void initBlocButtons() override;           // when its screen has action buttons
//     protected:
//         explicit ProfileBloc(Dependencies dependencies);
//     };
//
//     std::unique_ptr<ProfileBloc> bloc = ProfileBloc::create<ProfileBloc>(dependencies);
//
// create<T> refuses (does not compile for) a T that can be constructed directly.
template<typename Event, typename State>
class AppFeatureBloc : public Bloc<Event, State>
{
    static_assert(std::is_base_of_v<AppFeatureEvent, Event>);
    static_assert(std::is_base_of_v<AppFeatureState, State>);

public:
    template<typename T, typename... Args>
        requires std::derived_from<T, AppFeatureBloc> && (!std::is_constructible_v<T, Args...>)
    static std::unique_ptr<T> create(Args &&...args)
    {
        // The one place that may call T's protected constructor: a class derived from it.
        struct Made final : T
        {
            explicit Made(Args &&...arguments)
                : T(std::forward<Args>(arguments)...)
            {
            }
        };
        std::unique_ptr<T> bloc = std::make_unique<Made>(std::forward<Args>(args)...);
        bloc->initBlocButtons();
        return bloc;
    }

    // Features with action buttons create their button containers here.
    virtual void initBlocButtons() {}

protected:
    explicit AppFeatureBloc(typename Bloc<Event, State>::StatePtr initialState, QObject *parent = nullptr)
        : Bloc<Event, State>(std::move(initialState), parent)
    {
    }
};

} // namespace vu
