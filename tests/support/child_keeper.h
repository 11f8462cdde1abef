// The keeper of a test program's processes. A test that starts a process (the program, Xvfb,
// a fake server, ffmpeg, a shell and what it starts) must not leave it running when the test
// ends by any path, a crash included: a process left behind holds ctest's output pipe open,
// and ctest then waits for its time-out (25 minutes) before it reads the next result.
//
// Model: the process ctest started becomes the keeper. It marks itself a child subreaper
// (PR_SET_CHILD_SUBREAPER), so every descendant whose parent dies is handed to it rather
// than to init, forks the runner that runs the tests, and waits. When the runner ends, by
// an exit or a signal, the keeper kills every descendant still alive (those the runner left
// and theirs, whatever process group or session they chose), reaps them, and ends as the
// runner did: the same exit status, or the same signal. Signals sent to the keeper (ctest's
// or the terminal's) go on to the runner. The runner dies with the keeper (PR_SET_PDEATHSIG).
// Nothing in a test has to register what it starts.
//
// VEXA_TEST_KEEPER=0 runs the tests in the first process itself, for a debugger.
#pragma once

namespace vexa_test {

// Called first thing in main, before any thread exists. Returns in the runner; in the keeper
// it never returns.
void keep_children();

}  // namespace vexa_test
