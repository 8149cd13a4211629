#pragma once
// What the fuzz targets share: a Qt core application, a temporary working folder made current
// (readers that take a path or a working-folder file get the input written there), and quiet Qt
// messages so that the fuzzer's own output stays readable.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Once, from LLVMFuzzerInitialize.
void initialise(int *argc, char ***argv);
QByteArray bytes(const uint8_t *data, size_t size);
// Writes bytes to the file at path (relative to the working folder); its full path.
QString write(const QString &path, const QByteArray &bytes);
// The working folder's full path.
QString folder();
// The folder "ecu" in the working folder, made when missing: the ECU directory of the targets
// that read .prg files by name.
QString ecuFolder();

} // namespace fuzz
