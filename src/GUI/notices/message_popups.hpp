#pragma once
// Message pop-ups: short texts shown in copies of the "message" dialog description.
//
// A pop-up is the node "/sim/gui/dialogs/message-N" (N from 0 to 4) holding `message`, the
// text, and `dialog`, the copy of the description, registered and opened under the name
// message-N. A name is free while that node is missing (the dialog's OK removes it). Two
// pop-ups never show the same text; while five exist further texts are dropped.
//
// The commands "show-message" and "clear-message" show and remove a notice by `id`
// ("/sim/gui/dialogs/notice-<id>", the text from `label`); a second "show-message" with the
// same id replaces the text.
//
// Threads: main thread only.

#include <string>

class NewGUI;

/// Shows the text in the next free pop-up; false when nothing was shown (no "message"
/// description, a pop-up with the same text, five pop-ups open).
bool avShowMessagePopup(NewGUI& gui, const std::string& text);

/// Registers "show-message" and "clear-message" (once per command manager).
void avRegisterMessageCommands();
