#pragma once
// The layout every appender of the program log writes through: the line its own layout makes,
// with every secret value the process holds (platform::SecretValues) replaced by "***". Whatever
// wrote the line (a component's logger, a library, a line built from an outside caller's text),
// a token or API key never reaches morva.log or the console. While no secret is noted the line
// goes straight through; else it is formatted apart, searched once and written.
//
// Made at start-up (RuntimeLogController); formatAndAppend runs on any logging thread under its
// appender's lock.

#include <log4cplus/appender.h>
#include <log4cplus/layout.h>

#include <memory>

class MaskingLayout : public log4cplus::Layout
{
public:
    explicit MaskingLayout(std::unique_ptr<log4cplus::Layout> inner);
    ~MaskingLayout() override;

    void formatAndAppend(
        log4cplus::tostream &output, const log4cplus::spi::InternalLoggingEvent &event) override;

    // Puts a MaskingLayout around the layout of appender (once: one already masking is kept).
    static void wrap(log4cplus::Appender &appender);
    // wrap for every appender of the root and of every logger there is (those a properties file
    // configured).
    static void wrapAll();

private:
    std::unique_ptr<log4cplus::Layout> m_inner;
};
