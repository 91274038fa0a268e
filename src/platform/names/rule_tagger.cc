#include "platform/names/rule_tagger.h"

#include <string_view>
#include <unordered_set>

#include "text/regex.h"
#include "text/text.h"

namespace {

#include "name_lists.inc"

using WordSet = std::unordered_set<std::string_view>;

WordSet words(std::string_view spaced) {
  WordSet out;
  size_t i = 0;
  while (i < spaced.size()) {
    size_t j = spaced.find_first_of(" \n", i);
    if (j == std::string_view::npos) j = spaced.size();
    if (j > i) out.insert(spaced.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Words that are capitalised for reasons other than being a name: sentence
// starts, headings, interface labels, dates. They end or split a run.
const WordSet& stopwords() {
  static const WordSet set = words(
      "a an and or but nor if so as at by in on of to up for from with into onto over under about after before "
      "between through during without within per via vs the this that these those there here then than when where "
      "which who whom whose what why how all any both each few more most other some such no not only own same too "
      "very can will just should would could may might must shall is are was were be been being am do does did has "
      "have had having i me my mine we us our ours you your yours he him his she her hers it its they them their "
      "theirs one two three four five six seven eight nine ten first second third last next new old good great best "
      "better big small high low long little "
      "january february march april may june july august september october november december jan feb mar apr jun "
      "jul aug sep sept oct nov dec monday tuesday wednesday thursday friday saturday sunday mon tue tues wed thu "
      "thur thurs fri sat sun today tomorrow yesterday tonight morning afternoon evening night week weekend month "
      "year day days hour hours minute minutes am pm utc gmt est pst cet bst q1 q2 q3 q4 "
      "hi hello hey dear thanks thank regards cheers best yes yeah no ok okay please sorry welcome congrats "
      "re fwd fw cc bcc subject sent inbox draft drafts reply forward archive delete starred unread search "
      "meeting meetings notes note agenda action actions items item summary project projects team update updates "
      "plan plans review report reports budget revenue sales status todo done open close closed edit view file "
      "files folder home page pages settings help menu window tab new share download upload sign login log out "
      "join call chat message messages channel thread threads document documents doc docs sheet slide slides "
      "north south east west central new san santa los las saint st mount lake river street road avenue "
      "english french german spanish italian chinese japanese british paris china georgia virginia carolina "
      "dallas austin israel "
      "chief head lead senior junior manager director president vice officer engineer designer founder ceo cto cfo "
      "coo vp hr pr it qa ui ux ai api url pdf faq id usa uk eu un us "
      "see sun star so an my in");
  return set;
}

// First names that are also everyday words: a person only when a surname follows.
const WordSet& ambiguousFirstNames() {
  static const WordSet set = words(
      "will mark bill rose grace hope joy faith art guy jack ray dean chase page summer autumn dawn ruby amber ivy "
      "holly robin drew pat sue max frank miles king young penny sandy glen lane long major christian angel april "
      "august june may jean iris pearl crystal jade lily daisy violet jasmine heather olive precious sunny hunter "
      "mason carter taylor parker cooper sterling rich price earnest gay son royal sky ocean river misty ginger "
      "honey candy cherry brandy destiny harmony melody charity patience prince duke baron don bob rob sky else "
      "ward bond cash gene van wade will");
  return set;
}

const WordSet& honorifics() {
  static const WordSet set = words(
      "mr mrs ms miss mx dr prof professor sir dame lord lady rev senator president governor mayor judge "
      "minister chancellor ambassador general captain coach");
  return set;
}

// Last words that make a run an organisation.
const WordSet& orgSuffixes() {
  static const WordSet set = words(
      "inc incorporated ltd limited llc llp plc gmbh ag sa se nv bv pty corp corporation co company companies "
      "group holdings foundation institute university college bank labs laboratories technologies technology "
      "systems partners association society agency ministry council committee commission network networks "
      "studios studio media capital ventures consulting solutions software airlines motors pharmaceuticals "
      "industries enterprises trust fund federation union alliance organization organisation");
  return set;
}

// First words that make "X of Y" an organisation.
const WordSet& orgHeads() {
  static const WordSet set = words(
      "university bank institute department ministry museum school college bureau office board academy "
      "society church federation association");
  return set;
}

// Single words that name a well-known organisation on their own.
const WordSet& knownOrgs() {
  static const WordSet set = words(
      "google microsoft amazon netflix openai anthropic github gitlab facebook instagram linkedin youtube ibm "
      "intel nvidia amd tesla spotify salesforce oracle adobe samsung sony toyota stripe uber airbnb reuters bbc "
      "nasa unicef who nato mozilla atlassian dropbox shopify paypal visa mastercard deloitte mckinsey accenture "
      "kpmg pwc unilever nestle siemens bosch volkswagen bmw airbus boeing");
  return set;
}

const WordSet& connectors() {
  static const WordSet set = words("of for & de da del der den di du la le van von ten ter bin al");
  return set;
}

// Particles that may stand inside a personal name ("Ludwig van Beethoven").
const WordSet& nameParticles() {
  static const WordSet set = words("de da del der den di du la le van von ten ter bin al");
  return set;
}

const WordSet& firstNames() {
  static const WordSet set(std::begin(kCensusFirstNames), std::end(kCensusFirstNames));
  return set;
}

const WordSet& surnames() {
  static const WordSet set(std::begin(kCensusSurnames), std::end(kCensusSurnames));
  return set;
}

bool in(const WordSet& set, const std::string& word) { return set.count(word) != 0; }

struct Token {
  std::string text;
  std::string low;
  size_t begin = 0, end = 0;  // byte offsets in the tagged text
  bool cap = false;           // starts with an upper- or title-case letter
  bool possessive = false;    // "Sarah's": the name ends here
};

std::vector<Token> tokenize(const std::string& s) {
  static const text::Regex word("[\\p{L}\\p{N}][\\p{L}\\p{M}\\p{N}'\\u2019\\-]*|&");
  std::vector<Token> out;
  for (auto& m : word.findAll(s)) {
    Token t;
    t.text = m.text;
    t.begin = m.begin;
    t.end = m.end;
    for (std::string_view tail : {"'s", "\u2019s"}) {
      if (t.text.size() > tail.size() && t.text.compare(t.text.size() - tail.size(), tail.size(), tail) == 0) {
        t.text.resize(t.text.size() - tail.size());
        t.end -= tail.size();
        t.possessive = true;
      }
    }
    while (!t.text.empty() && (t.text.back() == '\'' || t.text.back() == '-')) {
      t.text.pop_back();
      --t.end;
    }
    t.low = text::lower(t.text);
    std::string first = text::prefix(t.text, 1);
    t.cap = text::hasAlphanumeric(first) && text::lower(first) != first;
    out.push_back(std::move(t));
  }
  return out;
}

bool isInitial(const Token& t) { return t.cap && text::length(t.text) == 1; }

// Whether the text between two tokens lets them belong to one name.
bool joined(const std::string& s, const Token& a, const Token& b) {
  std::string gap = s.substr(a.end, b.begin - a.end);
  if (gap.empty()) return a.text == "&" || b.text == "&";
  if (text::trim(gap).empty()) return true;
  if (gap[0] == '.' && text::trim(gap.substr(1)).empty() && gap.size() > 1) {
    return in(honorifics(), a.low) || isInitial(a);
  }
  if (gap[0] == ',' && text::trim(gap.substr(1)).empty() && gap.size() > 1) {
    static const WordSet legal = words("inc ltd llc llp plc gmbh corp");
    return in(legal, b.low);
  }
  return false;
}

std::string span(const std::string& s, const std::vector<const Token*>& run) {
  return s.substr(run.front()->begin, run.back()->end - run.front()->begin);
}

void classify(const std::string& s, std::vector<const Token*> run, bool titled, std::vector<TaggedName>& out) {
  auto leadsSurname = [&] {
    return run.size() >= 2 && in(ambiguousFirstNames(), run[0]->low) && in(surnames(), run[1]->low);
  };
  while (!run.empty() && (!run.front()->cap || (in(stopwords(), run.front()->low) && !leadsSurname()))) {
    run.erase(run.begin());
  }
  while (!run.empty() && (!run.back()->cap || in(stopwords(), run.back()->low))) run.pop_back();
  if (run.empty()) return;
  // "of" and "for" belong to names like "Bank of America"; elsewhere they
  // separate two names ("Jane Smith of Acme Inc").
  for (size_t i = 1; i + 1 < run.size(); ++i) {
    if (run[i]->low == "of" || run[i]->low == "for") {
      if (!in(orgHeads(), run[i - 1]->low) && !in(orgSuffixes(), run[i - 1]->low)) {
        classify(s, {run.begin(), run.begin() + static_cast<std::ptrdiff_t>(i)}, titled, out);
        classify(s, {run.begin() + static_cast<std::ptrdiff_t>(i) + 1, run.end()}, false, out);
        return;
      }
    }
  }
  const Token& first = *run.front();
  const Token& last = *run.back();
  const size_t n = run.size();

  bool ampersand = false;
  bool onlyNameWords = true;  // capitalised words, initials and particles
  for (size_t i = 0; i < n; ++i) {
    const Token& t = *run[i];
    if (t.text == "&" && i > 0 && i + 1 < n) ampersand = true;
    if (!(t.cap || in(nameParticles(), t.low)) || t.text == "&" || in(orgSuffixes(), t.low)) onlyNameWords = false;
  }

  if (n >= 2 && in(orgSuffixes(), last.low)) return out.push_back({span(s, run), NameKind::kOrganization});
  for (size_t i = 1; i + 1 < n; ++i) {
    const bool joiner = run[i]->low == "of" || run[i]->low == "for";
    if (joiner && (in(orgHeads(), run[i - 1]->low) || in(orgSuffixes(), run[i - 1]->low))) {
      return out.push_back({span(s, run), NameKind::kOrganization});
    }
  }
  if (ampersand) return out.push_back({span(s, run), NameKind::kOrganization});
  if (n == 1 && in(knownOrgs(), first.low)) return out.push_back({span(s, run), NameKind::kOrganization});

  if (!onlyNameWords || n > 4) return;
  if (titled) return out.push_back({span(s, run), NameKind::kPerson});
  bool firstName = in(firstNames(), first.low);
  bool ambiguous = in(ambiguousFirstNames(), first.low);
  bool surname = n >= 2 && in(surnames(), last.low);
  if (firstName && !ambiguous) return out.push_back({span(s, run), NameKind::kPerson});
  if (surname && n <= 3 && !isInitial(first)) return out.push_back({span(s, run), NameKind::kPerson});
}

}  // namespace

std::vector<TaggedName> RuleNameTagger::tag(const std::string& s) const {
  std::vector<TaggedName> out;
  std::vector<Token> tokens = tokenize(s);
  size_t i = 0;
  while (i < tokens.size()) {
    if (!tokens[i].cap) {
      ++i;
      continue;
    }
    // The longest run of capitalised words, with connectors between them.
    size_t j = i;
    while (!tokens[j].possessive && j + 1 < tokens.size() && joined(s, tokens[j], tokens[j + 1])) {
      const Token& next = tokens[j + 1];
      if (next.cap) {
        ++j;
        continue;
      }
      // Lower-case connectors ("of", "van der") count only between capitalised words.
      size_t k = j + 1;
      while (k + 1 < tokens.size() && !tokens[k].cap && in(connectors(), tokens[k].low) &&
             joined(s, tokens[k], tokens[k + 1])) {
        ++k;
      }
      if (k == j + 1 || !tokens[k].cap || tokens[k - 1].cap) break;
      j = k;
    }
    // Split at words that cannot be part of a name; a leading honorific marks a person.
    std::vector<const Token*> part;
    bool titled = false;
    for (size_t k = i; k <= j; ++k) {
      const Token& t = tokens[k];
      if (in(honorifics(), t.low) && k < j) {
        classify(s, part, titled, out);
        part.clear();
        titled = true;
        continue;
      }
      // "Will Smith": an everyday word that is also a first name, before a surname.
      const bool beforeSurname = k < j && in(ambiguousFirstNames(), t.low) && in(surnames(), tokens[k + 1].low);
      if (t.cap && in(stopwords(), t.low) && !beforeSurname) {
        classify(s, part, titled, out);
        part.clear();
        titled = false;
        continue;
      }
      part.push_back(&t);
    }
    classify(s, part, titled, out);
    i = j + 1;
  }
  return out;
}
