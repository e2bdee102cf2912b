#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/errors/AppException.h"

namespace vu {

// Raised for misuse of the registry: a second registration of a type, or a lookup of a type that
// was never registered.
class LocatorException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("LocatorException"); }
};

QString readableTypeName(const std::type_info &info);

// Process-wide registry of services and use cases, keyed by type, with three lifetimes:
// eager (built by the caller, handed over), lazy (built on first lookup, then kept) and
// factory (built on every lookup). Construction routines run at lookup time, so they resolve
// their own dependencies from the registry as it is then.
class ServiceLocator
{
public:
    enum class Lifetime { Eager, Lazy, Factory };

    template<typename T>
    void registerSingleton(std::shared_ptr<T> instance)
    {
        Entry &entry = add<T>(Lifetime::Eager);
        entry.instance = std::move(instance);
    }

    template<typename T>
    void registerLazySingleton(std::function<std::shared_ptr<T>()> build)
    {
        Entry &entry = add<T>(Lifetime::Lazy);
        entry.build = [build = std::move(build)]() -> std::shared_ptr<void> { return build(); };
    }

    template<typename T>
    void registerFactory(std::function<std::shared_ptr<T>()> build)
    {
        Entry &entry = add<T>(Lifetime::Factory);
        entry.build = [build = std::move(build)]() -> std::shared_ptr<void> { return build(); };
    }

    template<typename T>
    std::shared_ptr<T> get()
    {
        auto it = _entries.find(std::type_index(typeid(T)));
        if (it == _entries.end())
            throw LocatorException(QStringLiteral("%1 is not registered in the service locator")
                                       .arg(readableTypeName(typeid(T))));
        Entry &entry = it->second;
        switch (entry.lifetime) {
        case Lifetime::Eager:
            return std::static_pointer_cast<T>(entry.instance);
        case Lifetime::Lazy:
            if (!entry.instance)
                entry.instance = entry.build();
            return std::static_pointer_cast<T>(entry.instance);
        case Lifetime::Factory:
            break;
        }
        return std::static_pointer_cast<T>(entry.build());
    }

    template<typename T>
    bool isRegistered() const
    {
        return _entries.contains(std::type_index(typeid(T)));
    }

    // Whether the single instance of a type exists yet (always true for eager entries, never for factories).
    template<typename T>
    bool isReady() const
    {
        auto it = _entries.find(std::type_index(typeid(T)));
        return it != _entries.end() && it->second.instance != nullptr;
    }

    // Registered type names in registration order.
    QStringList registrationOrder() const { return _order; }

    // One registration as the registry holds it: the type's name, its lifetime, and whether its single
    // instance exists yet (eager entries always, lazy ones after their first lookup, factories never).
    struct Row
    {
        QString type;
        Lifetime lifetime;
        bool built;
    };
    // Every registration, in registration order.
    QList<Row> rows() const
    {
        QList<Row> rows;
        for (qsizetype i = 0; i < _order.size(); ++i) {
            const Entry &entry = _entries.at(_keys.at(i));
            rows.append({_order.at(i), entry.lifetime, entry.instance != nullptr});
        }
        return rows;
    }

private:
    struct Entry
    {
        Lifetime lifetime;
        std::shared_ptr<void> instance;
        std::function<std::shared_ptr<void>()> build;
    };

    template<typename T>
    Entry &add(Lifetime lifetime)
    {
        const std::type_index key(typeid(T));
        if (_entries.contains(key))
            throw LocatorException(QStringLiteral("%1 is already registered in the service locator")
                                       .arg(readableTypeName(typeid(T))));
        _order.append(readableTypeName(typeid(T)));
        _keys.push_back(key);
        return _entries.emplace(key, Entry {lifetime, nullptr, {}}).first->second;
    }

    std::unordered_map<std::type_index, Entry> _entries;
    QStringList _order;
    std::vector<std::type_index> _keys; // in registration order, beside _order
};

// The registry of the running program, created on first use and never replaced.
ServiceLocator &locator();

} // namespace vu
