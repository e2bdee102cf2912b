#pragma once

#include <QList>
#include <QString>

namespace vu {

struct StackFrame
{
    QString function; // demangled where the symbol is known
    QString module; // shared object or executable the frame belongs to
    quintptr address = 0;
};

// A captured call stack, innermost frame first.
class StackTrace
{
public:
    // Captures the current stack; `skip` drops that many innermost frames (the capture itself is never included).
    static StackTrace capture(int skip = 0);

    QList<StackFrame> frames;

    bool isEmpty() const { return frames.isEmpty(); }
    QString toString() const;
};

// Readable name of a C++ symbol or type name as the compiler spells it.
QString demangledName(const char *symbol);

} // namespace vu
