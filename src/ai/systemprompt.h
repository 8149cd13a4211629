#pragma once
// The system prompt that every chat client sends before the conversation: the prompt file named by
// the setting ai/systemPromptFile (found in the working folder, else beside the program), else a
// built-in prompt, with the number of tool calls it announces taken from ai/maxToolCalls. Edited
// prompts are written to the working folder, which then wins over the shipped ones. GUI thread
// (reads and writes files; no state of its own).

#include "core/unitsystem.h"

#include <QList>
#include <QPair>
#include <QString>

class SystemPrompt
{
public:
    // The data of the choice "Custom text" in the settings dialog.
    static constexpr const char *CustomChoice = "__custom__";

    struct Choice
    {
        QString text; // as the dialog lists it
        QString data; // the prompt file, or CustomChoice
    };
    // "Default", "Compact (~2K)", "Alternative", "Custom text", in this order.
    static QList<Choice> choices();
    // The file a choice is written to: its own, or the custom prompt file for CustomChoice.
    static QString fileOfChoice(const QString &data);

    // Used when the prompt file cannot be read.
    static QString builtIn();

    // The prompt with "Maximum 4 tool calls" and "Max 4 tool calls" announcing maxToolCalls
    // instead; nothing else changes.
    static QString announce(QString prompt, int maxToolCalls);

    // What the prompt tells the model of the user's unit system: the units the user reads values
    // in, which the live values come in, and that every number goes with its unit. Empty when
    // values are shown as measured.
    static QString unitsNote(const UnitSystem::Choice &choice);

    // The prompt in use: the prompt file's text, else the built-in one, announced, with the note
    // on the process's unit system.
    static QString load();

    // The whole text of a prompt file as UTF-8; false when it cannot be read.
    static bool readFile(const QString &relativePath, QString *text);
    // Replaces the prompt file in the working folder (its folder made when missing) with text, as
    // a whole or not at all. False with a reason for the user when it could not.
    static bool writeFile(const QString &relativePath, const QString &text, QString *error);
    // Where writeFile puts a prompt file.
    static QString writePath(const QString &relativePath);
};
