#include "core/unitsystem.h"

#include "core/appsettings.h"
#include "core/utf8.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cmath>

namespace {

enum class Kind { System, Mixture };

// One conversion: a value in from becomes factor * value + offset in to, under the system (or the
// mixture) named by target. Lambda and the air/fuel ratio convert by the fuel's ratio instead.
struct Conversion
{
    const char *from;
    const char *to;
    Kind kind;
    int target; // UnitSystem::System or UnitSystem::Mixture as int
    double factor;
    double offset;
};

constexpr int Metric = int(UnitSystem::System::Metric);
constexpr int Imperial = int(UnitSystem::System::Imperial);
constexpr int Lambda = int(UnitSystem::Mixture::Lambda);
constexpr int Afr = int(UnitSystem::Mixture::AirFuelRatio);
constexpr double KmPerMile = 1.609344;
constexpr double PsiPerBar = 14.503773773;
constexpr double LitresPerGallon = 3.785411784; // US gallon
// Pressures read by gauges in units of neither system (PLX's vacuum and MAP in inches of mercury,
// its fuel and oil pressure in kilograms-force per square centimetre), in hPa.
constexpr double HpaPerInHg = 33.8638866667; // at 0 °C
constexpr double HpaPerMmHg = 1.33322387415;
constexpr double HpaPerKgCm2 = 980.665;

const Conversion Conversions[] = {
    {"km/h", "mph", Kind::System, Imperial, 1.0 / KmPerMile, 0.0},
    {"mph", "km/h", Kind::System, Metric, KmPerMile, 0.0},
    {"°C", "°F", Kind::System, Imperial, 1.8, 32.0},
    {"degC", "°F", Kind::System, Imperial, 1.8, 32.0},
    {"°F", "°C", Kind::System, Metric, 1.0 / 1.8, -32.0 / 1.8},
    {"degF", "°C", Kind::System, Metric, 1.0 / 1.8, -32.0 / 1.8},
    {"hPa", "psi", Kind::System, Imperial, PsiPerBar / 1000.0, 0.0},
    {"mbar", "psi", Kind::System, Imperial, PsiPerBar / 1000.0, 0.0},
    {"kPa", "psi", Kind::System, Imperial, PsiPerBar / 100.0, 0.0},
    {"bar", "psi", Kind::System, Imperial, PsiPerBar, 0.0},
    {"psi", "bar", Kind::System, Metric, 1.0 / PsiPerBar, 0.0},
    {"inHg", "kPa", Kind::System, Metric, HpaPerInHg / 10.0, 0.0},
    {"inHg", "psi", Kind::System, Imperial, HpaPerInHg / 1000.0 * PsiPerBar, 0.0},
    {"mmHg", "kPa", Kind::System, Metric, HpaPerMmHg / 10.0, 0.0},
    {"mmHg", "psi", Kind::System, Imperial, HpaPerMmHg / 1000.0 * PsiPerBar, 0.0},
    {"kg/cm²", "bar", Kind::System, Metric, HpaPerKgCm2 / 1000.0, 0.0},
    {"kg/cm²", "psi", Kind::System, Imperial, HpaPerKgCm2 / 1000.0 * PsiPerBar, 0.0},
    {"kg/cm2", "bar", Kind::System, Metric, HpaPerKgCm2 / 1000.0, 0.0},
    {"kg/cm2", "psi", Kind::System, Imperial, HpaPerKgCm2 / 1000.0 * PsiPerBar, 0.0},
    {"l", "gal", Kind::System, Imperial, 1.0 / LitresPerGallon, 0.0},
    {"gal", "l", Kind::System, Metric, LitresPerGallon, 0.0},
    {"lambda", "AFR", Kind::Mixture, Afr, 0.0, 0.0},
    {"AFR", "lambda", Kind::Mixture, Lambda, 0.0, 0.0},
};

enum class Quantity { Speed, Temperature, Pressure, Volume, Mixture };

// One quantity's units against its base unit: a value in unit is factor * value + offset in base.
struct Measure
{
    const char *unit;
    Quantity quantity;
    double factor;
    double offset;
};

// clang-format off
const Measure Measures[] = {
    {"km/h", Quantity::Speed, 1.0, 0.0},
    {"mph", Quantity::Speed, KmPerMile, 0.0},
    {"°C", Quantity::Temperature, 1.0, 0.0},
    {"degC", Quantity::Temperature, 1.0, 0.0},
    {"°F", Quantity::Temperature, 1.0 / 1.8, -32.0 / 1.8},
    {"degF", Quantity::Temperature, 1.0 / 1.8, -32.0 / 1.8},
    {"hPa", Quantity::Pressure, 1.0, 0.0},
    {"mbar", Quantity::Pressure, 1.0, 0.0},
    {"kPa", Quantity::Pressure, 10.0, 0.0},
    {"bar", Quantity::Pressure, 1000.0, 0.0},
    {"psi", Quantity::Pressure, 1000.0 / PsiPerBar, 0.0},
    {"inHg", Quantity::Pressure, HpaPerInHg, 0.0},
    {"mmHg", Quantity::Pressure, HpaPerMmHg, 0.0},
    {"kg/cm²", Quantity::Pressure, HpaPerKgCm2, 0.0},
    {"kg/cm2", Quantity::Pressure, HpaPerKgCm2, 0.0},
    {"l", Quantity::Volume, 1.0, 0.0},
    {"gal", Quantity::Volume, LitresPerGallon, 0.0},
    {"lambda", Quantity::Mixture, 1.0, 0.0},
    {"AFR", Quantity::Mixture, 0.0, 0.0}, // 1 / the fuel's ratio
};
// clang-format on

const Measure *measureOf(const QString &unit, double stoichRatio, Measure *afr)
{
    const QString trimmed = unit.trimmed();
    for (const Measure &entry : Measures) {
        if (trimmed.compare(QString::fromUtf8(entry.unit), Qt::CaseInsensitive) != 0)
            continue;
        if (entry.quantity != Quantity::Mixture || entry.factor != 0.0)
            return &entry;
        if (!(stoichRatio > 0.0))
            return nullptr;
        *afr = entry;
        afr->factor = 1.0 / stoichRatio;
        return afr;
    }
    return nullptr;
}

std::atomic<quint64> &choiceGeneration()
{
    static std::atomic<quint64> generation{0};
    return generation;
}

QMutex &choiceLock()
{
    static QMutex lock;
    return lock;
}

UnitSystem::Choice &choiceSlot()
{
    static UnitSystem::Choice choice;
    return choice;
}

// Read on every job a window receives: the common as-measured case takes no lock.
std::atomic<bool> &showsAsMeasured()
{
    static std::atomic<bool> asMeasured{true};
    return asMeasured;
}

QString formatValue(double value)
{
    // Plain decimals with seven significant digits: no exponent for a value a car reads.
    QString text = QString::number(value, 'f', 6);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

UnitSystem::Value UnitSystem::convert(
    double value, const QString &unit, const Choice &choice, double ownRatio)
{
    Value out{value, unit, false};
    if (choice.asMeasured() || unit.isEmpty() || !std::isfinite(value))
        return out;
    const QString trimmed = unit.trimmed();
    for (const Conversion &entry : Conversions) {
        const int target = entry.kind == Kind::System ? int(choice.system) : int(choice.mixture);
        if (target != entry.target
            || trimmed.compare(QString::fromUtf8(entry.from), Qt::CaseInsensitive) != 0)
            continue;
        if (entry.kind == Kind::Mixture) {
            const double ratio = ownRatio > 0.0 ? ownRatio : choice.stoichRatio;
            if (!(ratio > 0.0))
                return out;
            out.value = entry.target == Afr ? value * ratio : value / ratio;
        } else {
            out.value = value * entry.factor + entry.offset;
        }
        out.unit = QString::fromUtf8(entry.to);
        out.converted = true;
        return out;
    }
    return out;
}

UnitSystem::Value UnitSystem::convert(const CJobResult &result, const Choice &choice)
{
    return convert(result.toDouble(), morva::fromUtf8(result.unit), choice, result.stoichRatio);
}

std::string UnitSystem::valueNameOf(const std::string &unitResultName)
{
    static const std::string UnitSuffix = "_EINH";
    if (unitResultName.size() <= UnitSuffix.size()
        || unitResultName.compare(
               unitResultName.size() - UnitSuffix.size(), UnitSuffix.size(), UnitSuffix)
            != 0)
        return std::string();
    return unitResultName.substr(0, unitResultName.size() - UnitSuffix.size()) + "_WERT";
}

QString UnitSystem::unitTextShown(
    const CJob &job, const CJobResult &unitResult, const Choice &choice)
{
    if (choice.asMeasured() || unitResult.format != CJobResult::FormatText)
        return unitResult.text;
    const std::string valueName = valueNameOf(unitResult.name);
    if (valueName.empty())
        return unitResult.text;
    for (const CJobResult &value : job.results) {
        if (value.name != valueName || value.format == CJobResult::FormatText
            || value.format == CJobResult::FormatBinary)
            continue;
        // A value without a unit of its own is shown as it came, and so is its text.
        const QString unit = morva::fromUtf8(value.unit);
        if (unit.isEmpty())
            return unitResult.text;
        const Value shown = convert(value.toDouble(), unit, choice, value.stoichRatio);
        if (!shown.converted)
            return unitResult.text;
        // The value is shown in another unit: a text that named its own unit (in any spelling
        // the unit system knows) names the new one; any other text would stand beside a number
        // it does not describe, and is left out.
        if (unit.trimmed().compare(unitResult.text.trimmed(), Qt::CaseInsensitive) == 0)
            return shown.unit;
        const Linear same = between(unitResult.text, unit, value.stoichRatio);
        const bool sameUnit
            = same.known && std::abs(same.factor - 1.0) < 1e-12 && std::abs(same.offset) < 1e-9;
        return sameUnit ? shown.unit : QString();
    }
    return unitResult.text;
}

bool UnitSystem::convertJob(CJob &job, const Choice &choice)
{
    if (choice.asMeasured())
        return false;
    bool changed = false;
    // The unit texts first, while the values they name are as measured.
    for (CJobResult &result : job.results) {
        if (result.format != CJobResult::FormatText || valueNameOf(result.name).empty())
            continue;
        const QString shown = unitTextShown(job, result, choice);
        if (shown != result.text) {
            result.text = shown;
            changed = true;
        }
    }
    for (CJobResult &result : job.results) {
        if (result.unit.empty() || result.format == CJobResult::FormatText
            || result.format == CJobResult::FormatBinary)
            continue;
        const Value shown = convert(result, choice);
        if (!shown.converted)
            continue;
        result.format = CJobResult::FormatReal;
        result.typeText = CJobResult::typeTextForFormat(CJobResult::FormatReal);
        result.realValue = shown.value;
        result.text = text(shown.value);
        result.unit = morva::toUtf8(shown.unit);
        changed = true;
    }
    return changed;
}

UnitSystem::Linear UnitSystem::between(const QString &from, const QString &to, double stoichRatio)
{
    if (from.trimmed() == to.trimmed())
        return Linear{1.0, 0.0, true};
    Measure fromAfr{}, toAfr{};
    const Measure *in = measureOf(from, stoichRatio, &fromAfr);
    const Measure *out = measureOf(to, stoichRatio, &toAfr);
    if (!in || !out || in->quantity != out->quantity)
        return Linear{};
    // from -> base -> to: base = a*v + b, to = (base - d) / c.
    return Linear{in->factor / out->factor, (in->offset - out->offset) / out->factor, true};
}

QString UnitSystem::text(double value)
{
    return formatValue(value);
}

JobPtr UnitSystem::shown(const JobPtr &job, const Choice &choice)
{
    if (!job || choice.asMeasured())
        return job;
    CJob copy(*job);
    return convertJob(copy, choice) ? JobPtr::create(std::move(copy)) : job;
}

JobPtr UnitSystem::shown(const JobPtr &job)
{
    if (showsAsMeasured().load(std::memory_order_acquire))
        return job;
    return shown(job, current());
}

UnitSystem::Choice UnitSystem::current()
{
    QMutexLocker locker(&choiceLock());
    return choiceSlot();
}

void UnitSystem::setCurrent(const Choice &choice)
{
    QMutexLocker locker(&choiceLock());
    choiceSlot() = choice;
    showsAsMeasured().store(choice.asMeasured(), std::memory_order_release);
    choiceGeneration().fetch_add(1, std::memory_order_acq_rel);
}

quint64 UnitSystem::generation()
{
    return choiceGeneration().load(std::memory_order_acquire);
}

UnitSystem::Choice UnitSystem::fromSettings()
{
    const AppSettings &settings = AppSettings::instance();
    Choice choice;
    const int system = settings.get(SettingsKeys::UiUnitSystem);
    const int mixture = settings.get(SettingsKeys::UiMixtureUnit);
    choice.system = system == Metric || system == Imperial ? System(system) : System::AsMeasured;
    choice.mixture = mixture == Lambda || mixture == Afr ? Mixture(mixture) : Mixture::AsMeasured;
    choice.stoichRatio = settings.get(SettingsKeys::UiStoichRatio);
    return choice;
}

void UnitSystem::saveToSettings(const Choice &choice)
{
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::UiUnitSystem, int(choice.system));
    settings.setValue(SettingsKeys::UiMixtureUnit, int(choice.mixture));
    settings.setValue(SettingsKeys::UiStoichRatio, choice.stoichRatio);
    setCurrent(choice);
}
