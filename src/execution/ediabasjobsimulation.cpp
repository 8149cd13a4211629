#include "execution/ediabasjobsimulation.h"

#include "core/cjob.h"
#include "core/cjobresult.h"

#include "core/externalsourceregistry.h"

#include <QDateTime>
#include <cmath>
#include <random>

namespace {
float s_sinePhase = 0.0f;
int s_pedalCounter = 0;

QString eText(double v)
{
    return QString::asprintf("%E", v);
}

// (r mod n) x k rounded to single precision, as the simulated sensors report it.
double singleScaled(int r, int n, double k)
{
    return double(float(double(r % n) * k));
}

void setReal(CJobResult &rec, double v)
{
    rec.realValue = v;
    rec.text = eText(v);
}

void setRow(CJobResult &rec, const char *name, const char *typeText, int format)
{
    rec.name = name;
    rec.typeText = typeText;
    rec.format = format;
}
} // namespace

EdiabasJobSimulation::EdiabasJobSimulation(QObject *parent)
    : QObject(parent)
{
    auto engine = std::make_shared<std::mt19937>(std::uint32_t(QDateTime::currentSecsSinceEpoch()));
    m_random = [engine]() { return std::uniform_int_distribution<int>(0, RandMax)(*engine); };
    m_isExternalSource = [](const std::string &ecuName) {
        return ExternalSourceRegistry::instance()->contains(ecuName);
    };
}

void EdiabasJobSimulation::setRandomSource(RandomSource source)
{
    m_random = std::move(source);
}

void EdiabasJobSimulation::setExternalSourceCheck(ExternalSourceCheck check)
{
    m_isExternalSource = std::move(check);
}

void EdiabasJobSimulation::resetSharedState()
{
    s_sinePhase = 0.0f;
    s_pedalCounter = 0;
}

float EdiabasJobSimulation::sinePhase()
{
    return s_sinePhase;
}

int EdiabasJobSimulation::pedalCounter()
{
    return s_pedalCounter;
}

int EdiabasJobSimulation::nextRandom()
{
    return qBound(0, m_random(), int(RandMax));
}

CJobResult EdiabasJobSimulation::randomResult(const QString &name, double max)
{
    CJobResult rec;
    rec.name = name.toStdString();
    rec.typeText = "real";
    rec.format = CJobResult::FormatReal;
    setReal(rec, double(nextRandom()) * max / double(RandMax));
    return rec;
}

void EdiabasJobSimulation::simulate(CJob &job)
{
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    if (m_isExternalSource && m_isExternalSource(job.ecuName))
        return;
    simulateEcuGroup(job);
    simulateJobGroup(job);
    ++m_callCounter;
}

void EdiabasJobSimulation::simulateEcuGroup(CJob &job)
{
    const std::string &ecu = job.ecuName;
    if (ecu == "BMS43DS0") {
        for (int i = 0; i < 80; ++i)
            job.addResult(randomResult(QStringLiteral("STAT_VALUE1_%1_WERT").arg(i), 200));
    } else if (ecu == "BMS46DS0") {
        for (int i = 0; i < 10; ++i)
            job.addResult(randomResult(QStringLiteral("STAT_VALUE2_%1_WERT").arg(i), 200));
    } else if (ecu == "BMS46DS1") {
        for (int i = 0; i < 10; ++i) {
            CJobResult rec = randomResult(QStringLiteral("STAT_SIN%1_WERT").arg(i), 200);
            const float v = std::sin(float(i) * 0.14f + s_sinePhase);
            setReal(rec, double(v));
            job.addResult(rec);
            s_sinePhase += 0.01f;
        }
    } else if (ecu == "MSV70") {
        CJobResult rec;
        setRow(rec, "STAT_MoFVSS_a_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 99.48274));
        job.addResult(rec);
        setRow(rec, "STAT_MoFVSS_a_EINH", "real", 6);
        rec.text = QStringLiteral("m^s2");
        job.addResult(rec);
        // The block starts with the unit text's bytes; the rest of its 64 bytes are zero so
        // nothing past that short text is ever read.
        QByteArray block = rec.text.toLatin1().left(64);
        block.append(QByteArray(64 - block.size(), '\0'));
        setRow(rec, "DATEN", "binary", 7);
        rec.text = QString::fromLatin1(block.toHex().toUpper());
        job.addResult(rec);
    } else if (ecu == "D73N57C0") {
        CJobResult rec;
        setRow(rec, "STAT_LADELUFTTEMPERATUR_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 99.48274));
        job.addResult(rec);
        setRow(rec, "STAT_LADELUFTTEMPERATUR_EINH", "text", 6);
        rec.realValue = 0;
        rec.text = QStringLiteral("mbar");
        job.addResult(rec);
        setRow(rec, "STAT_FAHRZEUGBESCHLEUNIGUNG_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 0.98274));
        job.addResult(rec);
        setRow(rec, "STAT_FAHRZEUGBESCHLEUNIGUNG_EINH", "text", 6);
        rec.realValue = 0;
        rec.text = QStringLiteral("km/h");
        job.addResult(rec);
        setRow(rec, "STAT_GESCHWINDIGKEIT_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 0.68274));
        job.addResult(rec);
        setRow(rec, "STAT_LAMBDA_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 0.38274));
        job.addResult(rec);
        setRow(rec, "STAT_FAHRERWUNSCH_PEDAL_WERT", "real", 8);
        setReal(rec, ((s_pedalCounter / 100) % 2 == 1) ? 1.0 : 0.0);
        job.addResult(rec);
        ++s_pedalCounter;
    } else if (ecu == "GS19D") {
        CJobResult rec;
        setRow(rec, "DATEN", "data", 7);
        rec.realValue = 0;
        rec.text = QStringLiteral("00102233ABCD");
        job.addResult(rec);
        setRow(rec, "ANZAHL", "int", 2);
        rec.intValue = 3;
        setReal(rec, 3.0);
        job.addResult(rec);
        setRow(rec, "STAT_GESCHWINDIGKEIT_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 0.68274));
        job.addResult(rec);
        setRow(rec, "STAT_MoFVSS_vAccMon_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 20, 0.38274));
        job.addResult(rec);
    }
}

void EdiabasJobSimulation::simulateJobGroup(CJob &job)
{
    const std::string &name = job.jobName;
    auto jobStatus = [&job](CJobResult &rec, const char *status) {
        setRow(rec, "JOB_STATUS", "string", 6);
        rec.text = QString::fromLatin1(status);
        job.addResult(rec);
    };

    if (name == "STATUS_INT") {
        CJobResult rec;
        setRow(rec, "STATUS_INT_WERT", "real", 8);
        setReal(rec, double(float(double(nextRandom() % 20 - 10) * 0.48274)));
        job.addResult(rec);
        setRow(rec, "STATUS_INT_EINH", "string", 6);
        rec.text = QStringLiteral("[1]");
        job.addResult(rec);
        jobStatus(rec, "OKAY");
    } else if (name == "STATUS_LMM") {
        CJobResult rec;
        setRow(rec, "STATUS_LMM_WERT", "real", 8);
        setReal(rec, singleScaled(nextRandom(), 50, 3.1415963456));
        job.addResult(rec);
        setRow(rec, "STATUS_LMM_EINH", "string", 6);
        rec.text = QStringLiteral("[kg/h]");
        job.addResult(rec);
        jobStatus(rec, "OKAY");
    } else if (name == "MW_SELECT_LESEN_NORM") {
        CJobResult rec;
        setRow(rec, "BINARY_DATA", "binary", 7);
        rec.realValue = 0;
        rec.text = QStringLiteral("0011223344556677889900");
        job.addResult(rec);
        static const struct
        {
            const char *name;
            double max;
        } kRandomRows[] = {
            {"STAT_ENG_NAVRG_WERT", 5000},
            {"STAT_CTSCD_TCLNT_WERT", 100},
            {"STAT_AFSCD_MAIRPERCYL_WERT", 1200},
            {"STAT_BPACD_ROUT_WERT", 100},
            {"STAT_BPSCD_pOutVal_WERT", 3000},
            {"STAT_IATSCD_TAIRCATS_WERT", 1000},
            {"STAT_LSU_RLMBD[0]_WERT", 32},
            {"STAT_RAILCD_PPEAK_WERT", 1300},
            {"STAT_INJCRV_QMI1DES_WERT", 1000},
            {"STAT_INJCRV_TIMI1ET_WERT", 1000},
            {"STAT_INJCRV_PHIMI1DES_WERT", 20},
        };
        for (const auto &row : kRandomRows)
            job.addResult(randomResult(QString::fromLatin1(row.name), row.max));
    } else if (name == "TEST_TWO_INTEGER") {
        CJobResult rec;
        setRow(rec, "INT1", "integer", 8);
        setReal(rec, double(nextRandom() % 90));
        job.addResult(rec);
        setRow(rec, "INT2", "integer", 8);
        setReal(rec, double(nextRandom()) / double(RandMax));
        job.addResult(rec);
        jobStatus(rec, "OKAY");
    } else if (name == "TEST_MW_SELECT_CHANGING_RESULTS") {
        CJobResult rec;
        if (m_callCounter % 10 != 0) {
            setRow(rec, "STAT_InjCtl_qSetUnBal_EINH", "string", 6);
            rec.realValue = 0;
            rec.text = QStringLiteral("mg/hub");
            job.addResult(rec);
            setRow(rec, "STAT_InjCtl_qSetUnBal_WERT", "real", 8);
            setReal(rec, double(nextRandom()) / double(RandMax));
            job.addResult(rec);
            jobStatus(rec, "OKAY");
        } else {
            rec.realValue = 0;
            jobStatus(rec, "ERROR_ARGUMENT");
        }
    } else if (name == "TEST_MANY_RESULTS") {
        for (int i = 0; i < 200; ++i) {
            CJobResult rec;
            setRow(rec, "", "string", 6);
            rec.name = QStringLiteral("STAT_InjCtl_qSetUnBal_EINH_%1").arg(i).toStdString();
            rec.realValue = 0;
            rec.text = QStringLiteral("mg/hub");
            job.addResult(rec);
            setRow(rec, "", "real", 8);
            rec.name = QStringLiteral("STAT_InjCtl_qSetUnBal_WERT_%1").arg(i).toStdString();
            rec.comment = "qsetunlab_comment";
            setReal(rec, double(nextRandom()) / double(RandMax));
            job.addResult(rec);
            jobStatus(rec, "OKAY");
        }
    } else if (name == "MW_SELECT_LESEN") {
        if (job.virtualName.empty())
            return;
        CJobResult rec;
        setRow(rec, "STAT_InjCtl_qSetUnBal_EINH", "string", 6);
        rec.realValue = 0;
        rec.text = QStringLiteral("mg/hub");
        job.addResult(rec);
        setRow(rec, "STAT_BPSCD_POUTVAL_WERT", "real", 8);
        setReal(rec, double(nextRandom()));
        job.addResult(rec);
        setRow(rec, "STAT_INJCTL_QSETUNBAL_WERT", "real", 8);
        setReal(rec, double(nextRandom()) / double(RandMax));
        job.addResult(rec);
        setRow(rec, "STAT_INJVLV_QFBCCYL[5]_WERT", "real", 8);
        setReal(rec, double(nextRandom()) / double(RandMax));
        job.addResult(rec);
        jobStatus(rec, "OKAY");
    } else {
        CJobResult unknown;
        setRow(unknown, "STATUS_UNKNOWN_WERT", "real", 8);
        setReal(unknown, double(nextRandom() % 200));
        job.displayName = "Unknown";
        job.addResult(unknown);
        CJobResult status;
        status.realValue = 0;
        jobStatus(status, "OKAY");
        CJobResult unit;
        setRow(unit, "STATUS_UNKNOWN_EINH", "string", 6);
        unit.realValue = 0;
        unit.text = QStringLiteral("kg/h");
        job.addResult(unit);
    }
}
