#pragma once
// Invents the results of a job in simulation mode, imitating a few ECUs and jobs (random values,
// a travelling sine, a slow square wave, changing and very large result sets). Owned by the
// runner and called only on the runner thread, one job at a time.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class CJob;
class CJobResult;

class EdiabasJobSimulation : public QObject
{
    Q_OBJECT
public:
    // Yields integers from 0 to RandMax inclusive.
    using RandomSource = std::function<int()>;
    // Tells whether an ECU's jobs come from an external source (and so are not simulated).
    using ExternalSourceCheck = std::function<bool(const std::string &ecuName)>;
    static constexpr int RandMax = 32767;

    explicit EdiabasJobSimulation(QObject *parent = nullptr);

    void simulate(CJob &job);
    CJobResult randomResult(const QString &name, double max);

    // Seams for tests; the defaults are a generator seeded with the current time and the
    // process-wide external source registry.
    void setRandomSource(RandomSource source);
    void setExternalSourceCheck(ExternalSourceCheck check);

    int callCounter() const { return m_callCounter; }

    // The sine phase and the pedal counter are shared by every instance for the whole process;
    // tests put them back to their start values.
    static void resetSharedState();
    static float sinePhase();
    static int pedalCounter();

private:
    int nextRandom();
    void simulateEcuGroup(CJob &job);
    void simulateJobGroup(CJob &job);

    int m_callCounter = 0;
    RandomSource m_random;
    ExternalSourceCheck m_isExternalSource;
};
