// The bytes of an MCP connection as the gate in front of the HTTP server reads them: request heads
// and bodies, cut at form feeds into the pieces that arrive one after another. A refusal must be a
// complete response, the gate must stay refused once it has refused, and the end of what it let
// through only grows within what it was given.

#include "fuzzsupport.h"

#include "remote/mcphttpgate.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    McpHttpGate::Rules rules;
    rules.bearerToken = QStringLiteral("token");
    rules.maxBodyBytes = 4096;
    rules.maxHeadBytes = 1024;
    McpHttpGate gate(rules);
    qint64 fed = 0;
    qint64 passed = 0;
    for (const QByteArray &piece : fuzz::parts(fuzz::bytes(data, size), 8)) {
        fed += piece.size();
        const bool wasRefused = gate.refused();
        const std::optional<McpHttpGate::Refusal> refusal = gate.feed(piece);
        gate.takeContinue();
        // What the HTTP server may read only grows, and never past what came in.
        fuzz::check(gate.passedEnd() >= passed && gate.passedEnd() <= fed);
        passed = gate.passedEnd();
        if (wasRefused)
            fuzz::check(!refusal);
        if (refusal) {
            fuzz::check(gate.refused());
            fuzz::check(refusal->status >= 400 && refusal->status < 600);
            const QByteArray text = McpHttpGate::responseText(*refusal);
            fuzz::check(text.startsWith("HTTP/1.1 ") && text.contains("\r\n\r\n{\"error\":"));
        }
    }
    return 0;
}
