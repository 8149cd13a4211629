#pragma once
// Where a job window sends its phone-stream lines: the phone live-streaming dialog implements it
// (the dialog belongs to a higher layer). sendData forwards one line while the phone's client is
// authenticated and drops it otherwise; the dialog calls the ready handler whenever it becomes
// ready to stream, so the window starts again with a column line. GUI thread.

#include <QByteArray>

#include <functional>

class QWidget;

class PhoneStreamSink
{
public:
    virtual ~PhoneStreamSink() = default;
    virtual void sendData(const QByteArray &line) = 0;
    virtual void setReadyToStreamHandler(std::function<void()> handler) = 0;
    // The dialog the user sees; the window shows, raises and activates it.
    virtual QWidget *widget() = 0;
};
