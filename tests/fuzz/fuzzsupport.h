#pragma once
// What the fuzz targets share: a Qt core application, a temporary working folder made current, in
// memory where the machine offers it (readers that take a path or a working-folder file get the
// input written there), and quiet Qt
// messages so that the fuzzer's own output stays readable.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Once, from LLVMFuzzerInitialize.
void initialise(int *argc, char ***argv);
QByteArray bytes(const uint8_t *data, size_t size);
// Writes bytes to the file at path (relative to the working folder); its full path.
QString write(const QString &path, const QByteArray &bytes);
// The input cut at its form feeds into count files: the first count - 1 form feeds end a part,
// and a part the input has no form feed for is the whole input.
QList<QByteArray> parts(const QByteArray &input, int count);
// The bytes of the file at path (relative to the working folder); empty when it does not open.
QByteArray read(const QString &path);
// Aborts the run (a finding) when condition does not hold: the targets' own checks of what a
// reader and its writer must agree on.
void check(bool condition);
// The working folder's full path.
QString folder();
// The folder "ecu" in the working folder, made when missing: the ECU directory of the targets
// that read .prg files by name.
QString ecuFolder();

} // namespace fuzz
