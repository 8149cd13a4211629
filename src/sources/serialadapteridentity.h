#pragma once
// Which adapter answers under a serial port's name: the USB vendor and product ids and the serial
// number where the port has them. A source takes it when its port opens and, after the port went
// away, opens the name again only when the adapter there now may be the same one: another
// USB-serial adapter can take a freed ttyUSB name. A port without USB ids (a pseudo-terminal, a
// port on the board) says nothing about itself, so any device under its name is taken. Any thread.

#include <QString>
#include <QtGlobal>

#include <functional>

struct SerialAdapterIdentity
{
    bool hasUsbIds = false;
    quint16 vendorId = 0;
    quint16 productId = 0;
    // Empty when the adapter has none.
    QString serialNumber;

    // The adapter now under portName (a name such as ttyUSB0 or its path); nothing known when the
    // system does not list the port.
    static SerialAdapterIdentity of(const QString &portName);
    // Tests put their own look-up in place of the system's; an empty function restores it.
    static void setLookupForTesting(std::function<SerialAdapterIdentity(const QString &)> lookup);

    // Whether the adapter says which one it is.
    bool isKnown() const { return hasUsbIds; }
    // Whether now may be this adapter: the same ids and, where this one has it, the same serial
    // number. An adapter that said nothing about itself admits anything.
    bool admits(const SerialAdapterIdentity &now) const;
    // "USB 0403:6001, serial A1B2C3", or "an unknown device".
    QString describe() const;
    // For a source whose port went away: asks what is under portName now and answers whether it
    // may be opened again. A refusal is described in refusal (the log's line) only when *said was
    // false, which it then sets, so that a source waiting for its adapter says so once; an
    // adapter taken back clears it.
    bool takesBack(const QString &portName, bool *said, QString *refusal) const;
};
