#pragma once

#include <QString>
#include <QStringList>

// Every test program that runs the media engine links this and calls watchEngineRefusals()
// in its initTestCase(), once QtTest's own message handler is in place: from then on a line
// in which the engine says its system call filter refused a call ("refused system call <n>",
// logged under tonekasteel.engine) fails the test that was running, naming the call, since
// the engine is to make no call its filter does not let by while it plays what the tests
// play. A program that never calls it fails at its end.
void watchEngineRefusals();

// A test that makes the engine try what it may not expects such lines instead while an
// object of this class lives; they are kept by the call's name.
class ExpectRefusedCalls {
public:
    ExpectRefusedCalls();
    ~ExpectRefusedCalls();
    ExpectRefusedCalls(const ExpectRefusedCalls &) = delete;
    ExpectRefusedCalls &operator=(const ExpectRefusedCalls &) = delete;
    // The calls refused while this object lived, by name ("chmod"), each once.
    QStringList calls() const;
};

// The name of system call `number` of this architecture, or the number if it has none.
QString systemCallName(int number);
