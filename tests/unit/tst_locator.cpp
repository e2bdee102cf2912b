/*
 * Tests for vu::ServiceLocator, a registry keyed by type with three kinds of registration: a
 * singleton given as an instance, a lazy singleton built by a routine on the first get, and a
 * factory that builds anew on every get. The tests check pointer identity across lookups and when
 * construction runs. They also check that a type can be registered only once, that looking up an
 * unregistered type throws LocatorException naming it, and that registrationOrder lists type names
 * in the order they were registered.
 */
#include <QTest>

#include "core/locator/ServiceLocator.h"

using namespace vu;

namespace {

struct Clock
{
    int id = 0;
};

struct Greeter
{
    explicit Greeter(std::shared_ptr<Clock> c)
        : clock(std::move(c))
    {
        ++built;
    }
    std::shared_ptr<Clock> clock;
    // Static, so it counts constructions across tests; lifetimes resets it before registering
    // Greeter.
    static inline int built = 0;
};

// Never registered; its name is what the lookup error must mention.
struct Unregistered
{
};

} // namespace

class TestLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lifetimes()
    {
        ServiceLocator registry;
        registry.registerSingleton<Clock>(std::make_shared<Clock>(Clock {7}));
        Greeter::built = 0;
        // The lambda captures registry by reference, so the Clock lookup happens when the routine
        // runs, not at registration.
        registry.registerLazySingleton<Greeter>([&] { return std::make_shared<Greeter>(registry.get<Clock>()); });
        registry.registerFactory<int>([] { return std::make_shared<int>(5); });

        QCOMPARE(registry.get<Clock>().get(), registry.get<Clock>().get());
        QCOMPARE(registry.get<Clock>()->id, 7);

        QCOMPARE(Greeter::built, 0); // lazy: nothing built before the first lookup
        // isReady stays false for a lazy singleton until it is built, and for a factory even after
        // gets.
        QVERIFY(!registry.isReady<Greeter>());
        auto first = registry.get<Greeter>();
        QCOMPARE(Greeter::built, 1);
        QCOMPARE(first.get(), registry.get<Greeter>().get());
        QCOMPARE(Greeter::built, 1);
        QCOMPARE(first->clock.get(), registry.get<Clock>().get()); // resolved at construction time

        QVERIFY(registry.get<int>().get() != registry.get<int>().get()); // factory: new every time
        QVERIFY(!registry.isReady<int>());
    }

    void constructionResolvesDependenciesWhenItRuns()
    {
        ServiceLocator registry;
        registry.registerLazySingleton<Greeter>([&] { return std::make_shared<Greeter>(registry.get<Clock>()); });
        // Registered after the lazy entry, still found: the routine runs at lookup time.
        registry.registerSingleton<Clock>(std::make_shared<Clock>(Clock {1}));
        QCOMPARE(registry.get<Greeter>()->clock->id, 1);
    }

    void registeringTwiceFails()
    {
        ServiceLocator registry;
        registry.registerSingleton<Clock>(std::make_shared<Clock>());
        // A second registration fails whatever its kind, and the failed attempts add nothing to
        // registrationOrder.
        QVERIFY_THROWS_EXCEPTION(LocatorException, registry.registerFactory<Clock>([] { return std::make_shared<Clock>(); }));
        QVERIFY_THROWS_EXCEPTION(LocatorException, registry.registerLazySingleton<Clock>([] { return std::make_shared<Clock>(); }));
        QCOMPARE(registry.registrationOrder().size(), 1);
    }

    void unregisteredLookupNamesTheType()
    {
        ServiceLocator registry;
        try {
            registry.get<Unregistered>();
            QFAIL("lookup of an unregistered type succeeded");
        } catch (const LocatorException &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Unregistered")), qPrintable(e.message()));
        }
    }

    void keepsRegistrationOrder()
    {
        ServiceLocator registry;
        registry.registerSingleton<Clock>(std::make_shared<Clock>());
        registry.registerFactory<int>([] { return std::make_shared<int>(); });
        registry.registerLazySingleton<Greeter>([&] { return std::make_shared<Greeter>(registry.get<Clock>()); });
        // Types declared in the anonymous namespace are expected with the (anonymous namespace)
        // prefix.
        QCOMPARE(registry.registrationOrder(),
                 QStringList({QStringLiteral("(anonymous namespace)::Clock"), QStringLiteral("int"),
                              QStringLiteral("(anonymous namespace)::Greeter")}));
    }
};

QTEST_GUILESS_MAIN(TestLocator)
#include "tst_locator.moc"
