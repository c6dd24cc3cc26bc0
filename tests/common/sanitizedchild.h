#pragma once

// The environment of a test's child program that opens an X display, under the sanitizers.

#include <QProcessEnvironment>
#include <QString>

namespace velmora {

enum class ChildStacks {
    Whole,  // as the test's own: leaks inside unloaded system libraries still match their callers
    Quick,  // quick stacks and no leak check: for a child whose leaks are not the test's business
};

// On X the keyboard library hands strndup() names without an ending NUL, which strict string
// checks take for an overflow: they are turned off for the child alone. The whole stack taken
// for each allocation can deadlock in the unwinder at an accessibility bridge's start-up (an
// allocation inside it unwinds again), and in the OpenGL driver's start on X: ChildStacks::Quick
// takes quick ones instead, with which a leak inside the driver (unloaded before the check)
// could no longer be matched to its caller, so it checks no leaks either. Outside
// the sanitizers the environment is left as it is.
inline void RelaxSanitizersForX(QProcessEnvironment& environment,
                                ChildStacks stacks = ChildStacks::Whole) {
    const QString key = QStringLiteral("ASAN_OPTIONS");
    if (!environment.contains(key))
        return;
    QString options = environment.value(key) + QStringLiteral(":strict_string_checks=0");
    if (stacks == ChildStacks::Quick)
        options += QStringLiteral(":fast_unwind_on_malloc=1:detect_leaks=0");
    environment.insert(key, options);
}

}  // namespace velmora
