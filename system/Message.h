// The one message box of the program (no owner, empty caption, topmost,
// information icon). Every message goes to standard error and to a sink that
// tests read; the modal box itself is drawn by the window backend once it has
// registered itself with setMessageBoxBackend.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

void showMessage(std::u16string_view text);

// Messages shown since the last call, oldest first; the sink is emptied.
std::vector<std::u16string> takeShownMessages();

// The modal box; an empty function means no box (headless runs, tests).
void setMessageBoxBackend(std::function<void(std::u16string_view)> backend);

// A yes/no question ("Да" / "Нет") in the same box; true for yes. The text
// goes to standard error and to the sink like a message. Without a question
// backend (headless runs, tests, another thread than the window's) nobody
// can answer, which counts as no.
bool askQuestion(std::u16string_view text);
void setQuestionBoxBackend(std::function<bool(std::u16string_view)> backend);

// Whether showMessage and logLine also write to standard error (on by
// default).
void setMessagesToStderr(bool on);

// One line of the program's own account on standard error ("ferrovox: "
// before it), no box: what a worker could not do and why. Kept for tests as
// well, like the messages.
void logLine(std::u16string_view text);
// Lines logged since the last call, oldest first; the sink is emptied.
std::vector<std::u16string> takeLoggedLines();

}  // namespace fv
