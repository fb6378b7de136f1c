// Probix's start-up under raised rights.  A copy given CAP_NET_RAW as a file
// capability starts in the loader's secure-execution mode (AT_SECURE); then it
// takes nothing from its user that could run code inside it: the environment
// is cut down to a short list before Qt starts (no plugin paths, no style,
// theme, input method or GL driver overrides, no LD_ variables), Qt's plugin
// path is fixed to the system's (not the program's folder), and Qt gets no
// command-line options.
#pragma once

namespace probix {

// True when the loader runs this program in secure-execution mode (file
// capabilities, set-user-ID or set-group-ID).
bool SecureExecution();

// Removes every environment variable that is not on the short list of what a
// window needs (display, locale, time zone, home and user); QT_QPA_PLATFORM
// stays only when it names a plugin plainly (letters, digits, '-' and '_').
// PATH becomes /usr/bin:/bin.
void ReduceEnvironment();

}  // namespace probix
