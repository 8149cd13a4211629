/*
 * Computes one simulated result at a time from the ECU name, the result's name and type, and the
 * seconds since the generator was built. value() passes a result with a hint on to hinted();
 * without one, text comes from the unit, comment or name, binary from hashed bytes, and numbers
 * from waves inside the range that quantityFor() picks. A hash of "ECU/RESULT" shifts results
 * against one another yet stays repeatable. Only the walk and counter motions write m_state, so
 * for them the number of reads matters and not just the moment.
 */
#include "platform/ediabas_sim/simvaluegenerator.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace ediabassim {

namespace {

quint32 seedOf(const QByteArray &text)
{
    quint32 seed = 2166136261u; // FNV-1a: stable across runs, cheap enough for every result
    for (char c : text)
        seed = (seed ^ quint8(c)) * 16777619u;
    return seed;
}

bool has(const QByteArray &name, const char *word)
{
    return name.contains(word);
}

// The unit or text partner of a value result ("STAT_X_EINH" belongs to "STAT_X_WERT").
QByteArray valueNameFor(const QByteArray &upperName, const char *suffix)
{
    return upperName.left(upperName.size() - qsizetype(qstrlen(suffix))) + "_WERT";
}

} // namespace

SimValueGenerator::SimValueGenerator()
    : m_start(std::chrono::steady_clock::now())
{
}

// Expects an upper-case name and looks for the words anywhere in it, so STAT_OEL_TEMP_WERT gets 85
// to 110 before the plain TEMP test can give it 82 to 96. A name with no known word gets 0 to 100
// without a unit.
SimValueGenerator::Quantity SimValueGenerator::quantityFor(const QByteArray &n)
{
    // Order matters: the more specific words come first.
    if (has(n, "LAMBDA"))
        return {0.97, 1.03, 7, "", 3};
    if (has(n, "DREHZAHL") || has(n, "RPM") || has(n, "ENGINE_SPEED") || has(n, "N_MOT"))
        return {760, 3200, 23, "1/min", 0};
    if (has(n, "GESCHW") || has(n, "VEHICLE_SPEED") || has(n, "SPEED") || has(n, "V_FZG"))
        return {0, 120, 41, "km/h", 1};
    if (has(n, "OEL") && has(n, "TEMP"))
        return {85, 110, 97,
            "\xC2\xB0"
            "C",
            1};
    if (has(n, "LUFTMASSE") || has(n, "MAF") || has(n, "MASS"))
        return {8, 180, 23, "kg/h", 1};
    if (has(n, "ANSAUG") || has(n, "INTAKE") || has(n, "LUFT") || has(n, "AIR_TEMP"))
        return {20, 45, 61,
            "\xC2\xB0"
            "C",
            1};
    if (has(n, "ABGAS") || has(n, "EXHAUST") || has(n, "EGT"))
        return {350, 780, 37,
            "\xC2\xB0"
            "C",
            0};
    if (has(n, "TEMP") || has(n, "KUEHL") || has(n, "COOLANT"))
        return {82, 96, 83,
            "\xC2\xB0"
            "C",
            1};
    if (has(n, "RAIL") || has(n, "KRAFTSTOFFDRUCK") || has(n, "FUEL_PRESS"))
        return {300, 1600, 29, "bar", 1};
    if (has(n, "LADEDRUCK") || has(n, "BOOST") || has(n, "SAUGROHR") || has(n, "MAP"))
        return {980, 2200, 19, "hPa", 0};
    if (has(n, "DRUCK") || has(n, "PRESS"))
        return {990, 1030, 113, "hPa", 1};
    if (has(n, "SPANNUNG") || has(n, "VOLT") || has(n, "UBATT") || has(n, "BATT"))
        return {13.6, 14.4, 53, "V", 2};
    if (has(n, "STROM") || has(n, "CURRENT"))
        return {2, 35, 31, "A", 2};
    if (has(n, "LAST") || has(n, "LOAD"))
        return {12, 85, 17, "%", 1};
    if (has(n, "DROSSEL") || has(n, "THROTTLE") || has(n, "PEDAL"))
        return {0, 60, 13, "%", 1};
    if (has(n, "ZUEND") || has(n, "IGNITION") || has(n, "TIMING"))
        return {-5, 35, 11,
            "\xC2\xB0"
            "KW",
            1};
    if (has(n, "KILOMETER") || has(n, "KM_STAND") || has(n, "ODOMETER"))
        return {123400, 123410, 3600, "km", 0};
    return {0, 100, 47, "", 2};
}

SimResultValue SimValueGenerator::hinted(const SimField &field, int format, double t,
    const QByteArray &key, const SimHints::Result &hint)
{
    auto make = [&](const QJsonValue &v) {
        if (format == SimResultValue::Text)
            return SimResultValue::text(field.name,
                v.isString() ? v.toString().toUtf8() : QByteArray::number(v.toDouble(), 'g', 12));
        if (format == SimResultValue::Binary)
            return SimResultValue::binary(field.name, QByteArray::fromHex(v.toString().toLatin1()));
        return SimResultValue::number(
            field.name, format, v.isString() ? v.toString().toDouble() : v.toDouble());
    };
    // A fixed value beats the list and the motion; a JSON null counts as not given.
    if (!hint.value.isUndefined() && !hint.value.isNull())
        return make(hint.value);
    // Each entry holds for one period, then the list starts again: with a period of 5 s and three
    // values, t = 12 gives index 2 and t = 15 index 0.
    if (!hint.values.empty())
        return make(hint.values[size_t(t / hint.periodSeconds) % hint.values.size()]);

    const quint32 seed = seedOf(key);
    const double phase = double(seed % 6283u) / 1000.0;
    const double cycle = t / hint.periodSeconds;
    double v = hint.typical;
    if (hint.motion == "sine") {
        v = hint.min + (hint.max - hint.min) * 0.5 * (1 + std::sin(2 * M_PI * cycle + phase));
    } else if (hint.motion == "ramp") {
        // Climbs from min to max, then drops back: with a period of 5 s, t = 7.5 is cycle 1.5,
        // halfway up.
        v = hint.min + (hint.max - hint.min) * (cycle - std::floor(cycle));
    } else if (hint.motion == "noise") {
        // The bucket changes every 50 ms, so reads inside one bucket agree without any stored
        // state.
        quint32 bucket = seed ^ quint32(qint64(t * 20));
        bucket = (bucket ^ (bucket >> 13)) * 0x5bd1e995u;
        bucket ^= bucket >> 15;
        v = hint.typical + hint.noise * (double(bucket % 2001u) / 1000.0 - 1.0);
    } else if (hint.motion == "walk") {
        // At most one step per read, drawn from a cheap generator kept with the value.
        const auto it = m_state.constFind(key);
        const double last = it == m_state.constEnd() ? hint.typical : it.value();
        quint32 r = seed ^ quint32(qint64(last * 1000.0)) ^ quint32(qint64(t * 1000.0));
        r = (r ^ (r >> 16)) * 0x45d9f3bu;
        r ^= r >> 16;
        // A slight pull back to the typical value keeps the walk near where it belongs.
        const double pull = hint.max > hint.min ? (hint.typical - last) / (hint.max - hint.min) : 0;
        // With typical 50, last 80 and a range of 0 to 100 the pull is -0.3, which turns a draw of
        // 0.5 into 0.2. The inner clamp keeps the move within one step.
        const double direction = std::clamp(double(r % 2001u) / 1000.0 - 1.0 + pull, -1.0, 1.0);
        v = std::clamp(last + hint.step * direction, hint.min, hint.max);
        // Kept unrounded, so steps smaller than the reported decimals still add up.
        m_state.insert(key, v);
    } else if (hint.motion == "counter") {
        // Counts reads, not time: typical 100 and step 1 give 100, 101, 102.
        const auto it = m_state.constFind(key);
        v = (it == m_state.constEnd() ? hint.typical : it.value() + hint.step);
        m_state.insert(key, v);
        if (hint.decimals >= 0) {
            const double scale = std::pow(10.0, hint.decimals);
            v = std::round(v * scale) / scale;
        }
        // Returns before the clamp below, so a counter may run past max.
        return format == SimResultValue::Text
            ? SimResultValue::text(field.name, QByteArray::number(v, 'g', 12))
            : SimResultValue::number(field.name, format, v);
    }
    v = std::clamp(v, hint.min, hint.max);
    if (hint.decimals >= 0) {
        // One decimal turns 12.34 into 123.4, then 123, then 12.3; a negative count leaves the
        // value unrounded.
        const double scale = std::pow(10.0, hint.decimals);
        v = std::round(v * scale) / scale;
    }
    if (format == SimResultValue::Text)
        return SimResultValue::text(field.name, QByteArray::number(v, 'g', 12));
    return SimResultValue::number(field.name, format, v);
}

SimResultValue SimValueGenerator::value(const QByteArray &ecu, const SimField &field,
    std::chrono::steady_clock::time_point at, const SimHints::Result *hint, const QByteArray &unit)
{
    const QByteArray upper = field.name.toUpper();
    const int format = SimResultValue::formatForType(field.type);
    if (hint) {
        const double t = std::chrono::duration<double>(at - m_start).count();
        // The job is not part of the key, so jobs of one ECU that declare the same result name
        // share its walk or counter.
        return hinted(field, format, t, ecu.toUpper() + '/' + upper, *hint);
    }
    if (!unit.isEmpty() && format == SimResultValue::Text)
        return SimResultValue::text(field.name, unit);

    if (upper == "JOB_STATUS")
        return SimResultValue::text(field.name, "OKAY");

    if (format == SimResultValue::Text) {
        // STAT_TEMP_EINH is looked up as STAT_TEMP_WERT, so the unit text fits the range its value
        // partner uses.
        if (upper.endsWith("_EINH") || upper.endsWith("_UNIT"))
            return SimResultValue::text(field.name,
                quantityFor(valueNameFor(upper, upper.endsWith("_EINH") ? "_EINH" : "_UNIT")).unit);
        if (!field.comment.isEmpty())
            return SimResultValue::text(field.name, field.comment.left(80));
        return SimResultValue::text(field.name, field.name.toLower());
    }

    const quint32 seed = seedOf(ecu.toUpper() + '/' + upper);
    if (format == SimResultValue::Binary) {
        QByteArray bytes(8, '\0');
        const quint32 tick
            = quint32(std::chrono::duration_cast<std::chrono::seconds>(at - m_start).count());
        // The four seed bytes are used twice; adding 17 per position keeps the halves different,
        // so byte 5 is seed byte 1 plus 85. Only the last byte changes, by one each second,
        // wrapping at 256.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((seed >> ((i % 4) * 8)) + quint32(i) * 17u + (i == 7 ? tick : 0u));
        return SimResultValue::binary(field.name, bytes);
    }

    const Quantity q = quantityFor(upper);
    const double t = std::chrono::duration<double>(at - m_start).count();
    const double phase = double(seed % 6283u) / 1000.0;
    // Spreads the period over 0.8 to 1.199 times its base, so results of the same quantity drift
    // apart.
    const double period = q.periodSeconds * (0.8 + double(seed % 400u) / 1000.0);
    // Two slow waves give a smooth, non-repeating-looking curve between low and high.
    const double wave = 0.65 * std::sin(2 * M_PI * t / period + phase)
        + 0.35 * std::sin(2 * M_PI * t / (period * 2.7) + 2 * phase);
    // The weights 0.65 and 0.35 add up to 1, so wave stays within -1 to 1 and v within low to
    // high: for 760 to 3200, a wave of 0.5 gives 2590.
    double v = q.low + (q.high - q.low) * (0.5 + 0.5 * wave);
    const double scale = std::pow(10.0, q.decimals);
    v = std::round(v * scale) / scale;
    return SimResultValue::number(field.name, format, v);
}

} // namespace ediabassim
