// Speed of extraction on large windows (the scrubbers are measured in privacy_bench).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "extract/extractors.h"

namespace {

XNode n(std::string text, std::string role = "AXStaticText") { return XNode{std::move(role), std::move(text), 3}; }

// A Gmail conversation: navigation, a list of 200 rows, the open message, then a
// long quoted thread.
XContext mailWindow() {
  XContext c;
  c.bundle = "com.google.chrome";
  c.url = "mail.google.com/mail/u/0/";
  c.rawURL = "mail.google.com/mail/u/0/#inbox/FMfcgzQZTMJvHbKxWqPlRnDsGfCcBtLp";
  c.title = "Re: Q3 offsite venue - ann.lee@example.com - Gmail";
  for (const char* b : {"Compose", "Inbox 1,284", "Starred", "Snoozed", "Sent", "Drafts 3"})
    c.nodes.push_back(n(b, "AXLink"));
  for (int i = 0; c.nodes.size() < 800; ++i) {
    c.nodes.push_back(n("Sender " + std::to_string(i)));
    c.nodes.push_back(n("Subject line number " + std::to_string(i) + " - with a preview of the body text"));
    c.nodes.push_back(n("Mar " + std::to_string(i % 28 + 1)));
    c.nodes.push_back(n("", "AXButton"));
  }
  c.nodes.push_back(n("Re: Q3 offsite venue", "AXHeading"));
  c.nodes.push_back(n("Jörg Müller"));
  c.nodes.push_back(n("<joerg.mueller@example.de>"));
  c.nodes.push_back(n("Thu, Mar 6, 4:27 PM (2 days ago)"));
  c.nodes.push_back(n("to me, Priya"));
  c.nodes.push_back(n("Hi Ann,"));
  c.nodes.push_back(n("Quick update on the venue: the Lisbon hotel confirmed the conference room for 14-16 October."));
  c.nodes.push_back(n("On Wed, Mar 5, 2025 at 11:02 AM Ann Lee <ann.lee@example.com> wrote:"));
  while (c.nodes.size() < 1500) c.nodes.push_back(n("> Earlier text of the thread, quoted line after quoted line."));
  return c;
}

// A busy Slack channel: 500 messages in the two-line form.
XContext chatWindow() {
  XContext c;
  c.bundle = "com.tinyspeck.slackmacgap";
  c.title = "proj-atlas (Channel) - Acme Corp - Slack";
  const char* names[] = {"Priya Raman", "Tomás García", "Kenji Watanabe", "Zoë Ångström"};
  for (int i = 0; c.nodes.size() < 1500; ++i) {
    c.nodes.push_back(n(names[i % 4]));
    c.nodes.push_back(
        n(std::to_string(9 + i / 60 % 3) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + " AM"));
    c.nodes.push_back(n("Message " + std::to_string(i) + ": deploy to staging is done, please run the smoke tests."));
  }
  return c;
}

// A long article in a browser: no reader claims it, the generic one looks for labels.
XContext genericWindow() {
  XContext c;
  c.bundle = "org.mozilla.firefox";
  c.url = "www.theguardian.com/world/2025/mar/12/rail-strike-ends";
  c.title = "Rail strike ends after 11 days - The Guardian";
  for (int i = 0; c.nodes.size() < 1500; ++i) {
    c.nodes.push_back(n(i % 10 == 0 ? "Section heading " + std::to_string(i)
                                    : "Paragraph text of the article " + std::to_string(i) +
                                          ", which runs for a while and says "
                                          "what happened on Wednesday.",
                        i % 10 == 0 ? "AXHeading" : "AXStaticText"));
  }
  return c;
}

void runExtract(benchmark::State& state, const XContext& c) {
  size_t items = 0;
  for (auto _ : state) {
    auto r = Extractors::extract(c);
    items = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["items"] = static_cast<double>(items);
}

void BM_ExtractMail(benchmark::State& state) { runExtract(state, mailWindow()); }
BENCHMARK(BM_ExtractMail)->Unit(benchmark::kMillisecond);

void BM_ExtractChat(benchmark::State& state) { runExtract(state, chatWindow()); }
BENCHMARK(BM_ExtractChat)->Unit(benchmark::kMillisecond);

void BM_ExtractGeneric(benchmark::State& state) { runExtract(state, genericWindow()); }
BENCHMARK(BM_ExtractGeneric)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
