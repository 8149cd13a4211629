#pragma once
// The in-memory LM-2 driver installed as the USB device for one test, with a fresh working folder
// for its lock file; any connection left open is closed and the driver removed when it goes.
// Header only, for the source tests; test thread.

#include "fakelm2usbdriver.h"
#include "sources/innovatelm2usb.h"
#include "testfolder.h"

struct InstalledFakeLm2Usb
{
    InstalledFakeLm2Usb() { lm2UsbInstallBackend(&driver); }
    ~InstalledFakeLm2Usb()
    {
        lm2UsbClose();
        lm2UsbInstallBackend(nullptr);
    }
    InstalledFakeLm2Usb(const InstalledFakeLm2Usb &) = delete;
    InstalledFakeLm2Usb &operator=(const InstalledFakeLm2Usb &) = delete;

    TestFolder folder;
    FakeLm2UsbDriver driver{folder.filePath(QStringLiteral("lm2.lock"))};
};
