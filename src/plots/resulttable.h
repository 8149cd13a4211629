#pragma once
// What the result table of a job window shows, without the widget: which results become rows (the
// job's result list processor decides), and the name, unit and value texts of each row, refreshed
// from every later run of the job while the user's check marks stay; the unit column always names
// the unit of the value beside it, also after the user's unit system changed. The table view wraps one.
// GUI thread.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/jobresultlistprocessor.h"
#include "plots/resulttablemodel.h"

#include <QString>

#include <string>
#include <vector>

class ResultTable
{
public:
    static constexpr int ColumnCount = 3;

    ResultTable();
    ~ResultTable();
    ResultTable(const ResultTable &) = delete;
    ResultTable &operator=(const ResultTable &) = delete;

    ResultTableModel *model() { return &m_model; }
    const ResultTableModel *model() const { return &m_model; }
    int rowCount() const { return m_model.rowCount(); }

    // New rows from job: one per result the processor keeps, all unchecked and empty.
    void resetModel(const CJob &job);
    // Every row from the same-named result of a new run; a row without one keeps its values.
    void updateJobResults(const CJob &job, bool onlyValues);
    // One result into one row: name, unit and user data unless onlyValues, then the value text.
    void updateResultsTable(const CJobResult *result, int row, bool onlyValues);
    // The job whose telegram flag decides how real values are written.
    void setJob(const CJob &job) { m_job = job; }
    void refresh(bool valuesOnly);
    void clearModel() { m_model.clear(); }

    // Results that can be drawn as a curve: every numeric format; text and binary results would
    // only draw a flat line at 0.
    static bool isCurveFormat(int32_t format);

    // The value column's text for a result: reals with three decimals (a serial-telegram job's
    // reals after its display format), integers and longs as whole numbers, everything else as
    // its text.
    static QString valueText(const CJobResult &result, bool hasTelegram);
    static QString valueText(
        int32_t format, double realValue, const QString &text, bool hasTelegram);
    // A real after a display format of the form [width][.precision] as serial ECU data tables give
    // it, with a blank before positive numbers; an empty or unreadable format shows six decimals.
    // Never builds a printf format from the text.
    static QString formatTelegramReal(double value, const QString &displayFormat);

private:
    ResultTableModel m_model;
    CJob m_job;
    JobResultListProcessor m_processor;
    // Fresh results already matched to a row during one update.
    std::vector<bool> m_taken;
    // The unit each row's unit column shows, the unit of the value beside it.
    std::vector<std::string> m_units;
    bool m_unitsChanged = false;
};
