// How long the processor takes to restore or refuse large saved blocks, and JUCE's XML reader
// (as our patches leave it) large documents, each as ratios against references timed in the same
// loop. The times are the thread's CPU time, as the tests take them (tests/cpp/TimeBounds.h): a
// busy machine preempts a run without lengthening it.
//   quenza_state_bench --benchmark_counters_tabular=true
// - xOrdinary: against restoring an ordinary saved block (a room of 24 bands), what a host does
//   on every project load;
// - xSmaller: against the same kind of block at a 32nd of its size: 32 for a cost that grows
//   with the size, 1024 for one that grows with its square. The tests hold this ratio below
//   32^1.5 (tests/cpp/TimeBounds.h).

#include "QuenzaProcessor.h"
#include "TimeBounds.h"
#include "XmlTestKit.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

    juce::String stateText (const juce::String& extra = {})
    {
        return R"({"version":1,"profileName":"Room","bands":[{"id":"b1","freqHz":100,"gainDb":-6,"q":2,"type":"bell","stereo":"stereo","on":true}])"
             + extra + "}";
    }

    juce::MemoryBlock blockOfState (const juce::String& json)
    {
        juce::MemoryBlock block;
        juce::XmlElement xml ("QUENZA");
        xml.setAttribute ("profileJson", json);
        xml.setAttribute ("profileName", "Room");
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    /** A legal state text of about that many bytes, of characters the XML writer escapes. */
    juce::String textOfSize (int bytes)
    {
        const auto text = stateText (",\"note\":\"\"");
        const auto padding = bytes - (int) text.getNumBytesAsUTF8();
        return text.replace (",\"note\":\"\"", ",\"note\":\"" + juce::String::repeatedString ("<&>'", padding / 4) + "\"");
    }

    /** Distinct keys in one object, each padded to the length given. */
    juce::String manyKeys (int count, int keyLength)
    {
        juce::StringArray members;

        for (int i = 0; i < count; ++i)
            members.add ("\"" + juce::String::toHexString (i).paddedLeft ('.', keyLength) + "\":0");

        return stateText ("," + members.joinIntoString (","));
    }

    /** A room of 24 bands, as the page writes it. */
    juce::MemoryBlock ordinaryBlock()
    {
        juce::StringArray bands;

        for (int i = 0; i < 24; ++i)
            bands.add ("{\"id\":\"b" + juce::String (i) + "\",\"freqHz\":" + juce::String (30 + 40 * i)
                       + ",\"gainDb\":-3.5,\"q\":2.2,\"type\":\"bell\",\"stereo\":\"stereo\",\"on\":true}");

        return blockOfState (R"({"version":1,"profileName":"Living room","bands":[)" + bands.joinIntoString (",") + "]}");
    }

    /** Runs each of `bodies` once per iteration of the benchmark loop, one after the other, and
        returns the mean CPU time of each, in milliseconds, in the same order.
    */
    template <typename... Bodies>
    std::vector<double> cpuSideBySide (benchmark::State& state, Bodies&&... bodies)
    {
        std::vector<double> total (sizeof... (Bodies));

        for (auto _ : state)
        {
            size_t i = 0;
            ((total[i++] += time_bounds::cpuMillisecondsFor (bodies)), ...);
        }

        for (auto& t : total)
            t /= (double) std::max<benchmark::IterationCount> (state.iterations(), 1);

        return total;
    }

    struct Kind
    {
        const char* name;
        std::function<juce::MemoryBlock (int fraction)> make;   // the block, at 1/fraction of its size
    };

    const std::vector<Kind>& kinds()
    {
        static const std::vector<Kind> list {
            { "stray-quote-then-600000-attributes", [] (int f)
              {
                  std::string xml = declaration + "<QUENZA><a '/><b";
                  for (int i = 0; i < 600000 / f; ++i)
                      xml += " a" + std::to_string (i) + "=\"\"";
                  return xmltest::blockOfText (xml + "/></QUENZA>");
              } },
            { "200000-levels", [] (int f) { return xmltest::blockOfText (declaration + xmltest::repeated ("<b>", 200000 / f)); } },
            { "1.9-million-elements", [] (int f)
              {
                  return xmltest::blockOfText (declaration + "<QUENZA>" + xmltest::repeated ("<P/>", 1900000 / f) + "</QUENZA>");
              } },
            { "600000-distinct-attributes", [] (int f)
              {
                  std::string xml = declaration + "<QUENZA";
                  for (int i = 0; i < 600000 / f; ++i)
                      xml += " a" + std::to_string (i) + "=\"\"";
                  return xmltest::blockOfText (xml + "/>");
              } },
            { "130000-keys", [] (int f) { return blockOfState (manyKeys (130000 / f, 3)); } },
            { "largest-legal-text", [] (int f) { return blockOfState (textOfSize (1024 * 1024 / f)); } },
            { "most-keys-legal", [] (int f) { return blockOfState (manyKeys (4086 / f, 240)); } },
        };

        return list;
    }

    void restoreBlock (benchmark::State& state)
    {
        const auto& kind = kinds()[(size_t) state.range (0)];
        state.SetLabel (kind.name);
        const auto ordinary = ordinaryBlock(), smaller = kind.make (32), block = kind.make (1);
        QuenzaProcessor p;
        const auto restore = [&p] (const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); };

        const auto s = cpuSideBySide (state,
                                                     [&] { restore (ordinary); },
                                                     [&] { restore (smaller); },
                                                     [&] { restore (block); });
        state.counters["ms"] = s[2];
        state.counters["xOrdinary"] = s[2] / s[0];
        state.counters["xSmaller"] = s[2] / s[1];
    }

    // JUCE's XML reader on a value of 600,000 references (the quotes, markup and characters
    // outside ASCII of a value as JUCE's writer writes them): against the same value at a 32nd
    // of the length, and against a value of plain characters of the same length (xPlain).
    void readValueOfReferences (benchmark::State& state)
    {
        const auto valueOf = [] (const char* unit, int times) { return "<r v=\"" + juce::String::repeatedString (unit, times) + "\"/>"; };
        const auto large = valueOf ("&quot;&lt;&#233;x", 200000), small = valueOf ("&quot;&lt;&#233;x", 200000 / 32);
        const auto plain = valueOf ("abcdefghijklmnopq", 200000);

        const auto s = cpuSideBySide (state,
                                                     [&] { benchmark::DoNotOptimize (juce::parseXML (plain)); },
                                                     [&] { benchmark::DoNotOptimize (juce::parseXML (small)); },
                                                     [&] { benchmark::DoNotOptimize (juce::parseXML (large)); });
        state.counters["ms"] = s[2];
        state.counters["xPlain"] = s[2] / s[0];
        state.counters["xSmaller"] = s[2] / s[1];
    }
}

BENCHMARK (restoreBlock)->Name ("StateRestore")->DenseRange (0, 6)->Unit (benchmark::kMillisecond);
BENCHMARK (readValueOfReferences)->Name ("XmlRead/valueOf600000References")->Unit (benchmark::kMillisecond);

// The processor expects JUCE to be initialised, with this thread as the message thread.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
