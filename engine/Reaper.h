// SPDX-License-Identifier: GPL-3.0-or-later
// One background thread shared by every engine for work the caller must not wait for:
// joining an engine's threads and freeing its FFmpeg state after close, closing a device
// once its sound has faded out and opening it again on resume. Tasks run one at a time, in the
// order posted; the thread is joined, after the last task, when the program ends.
#pragma once

#include <functional>

namespace orlune::detail {

class Reaper {
public:
    static void post(std::function<void()> task);
    // Waits until every task posted so far has run (for tests and orderly shutdowns).
    static void drain();
};

} // namespace orlune::detail
