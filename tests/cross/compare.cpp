// zavcfg_cross_compare: compares two transcripts of zavcfg_cross (one seed, two
// platforms) and fails on any difference but the documented platform ones.
//
//   zavcfg_cross_compare A B [KNOWN]
//
// The platform differences (docs/design.md, Tests), applied to the marked fields only
// ({path:...} for paths the library gives back or is given, {msg:...} for its message):
//   - the installation and work directories are each platform's own, and so is the
//     system directory: each is replaced by a name (<install>, <work>, <sys>), and the
//     message that names the system directory is taken whole where its 255 characters
//     cut it within that directory; the installation's short (8.3) name on Windows,
//     by which the DLL says a directory outside the ANSI code page, is <install> too;
//   - the path separator: '\' on Windows, '/' on Linux;
//   - letter case of file names: where one platform ignores it, paths compare without it.
// Everything else must be the same byte for byte.
//
// KNOWN lists differences of today's code that are known and owned ("TRAIT REASON" per
// line, '#' comments; see HasTrait for traits of several words): a case whose
// "== case" line holds the trait may differ, and is
// reported as known.  An entry that no differing case needs any more is an error, so the
// list never outlives the fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Side {
    std::string Name;
    char Sep = '/';
    bool Caseless = false;
    std::string SysDir;
    std::vector<std::string> Head; // lines before the first case
    std::vector<std::string> CaseLines;
    std::map<std::string, std::vector<std::string>> Cases; // by "== case" line
    std::map<std::string, std::map<std::string, std::string>> Facts;
};

bool Load(const char *path, Side &s)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (line.rfind("== case ", 0) == 0) {
            current = line;
            s.CaseLines.push_back(line);
            s.Cases[current];
            continue;
        }
        if (line.rfind("@", 0) == 0) {
            const size_t sp = line.find(' ');
            const std::string key =
                line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
            const std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (current.empty()) {
                if (key == "platform")
                    s.Name = value;
                else if (key == "sep" && !value.empty())
                    s.Sep = value[0];
                else if (key == "caseless")
                    s.Caseless = value == "1";
                else if (key == "sysdir")
                    s.SysDir = value;
            } else {
                s.Facts[current][key] = value;
            }
            continue;
        }
        if (current.empty())
            s.Head.push_back(line);
        else
            s.Cases[current].push_back(line);
    }
    return true;
}

std::string Unescape(const std::string &t)
{
    std::string s;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 3 < t.size() && t[i + 1] == 'x') {
            s += static_cast<char>(std::stoi(t.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            s += t[i];
        }
    }
    return s;
}

std::string Escape(const std::string &t)
{
    std::string s;
    for (const char c : t) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 0x20 && ch < 0x7F && ch != '\\' && ch != '}' && ch != '"') {
            s += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            s += buf;
        }
    }
    return s;
}

char Fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAt(const std::string &text, size_t at, const std::string &what, bool caseless)
{
    if (what.empty() || at + what.size() > text.size())
        return false;
    for (size_t i = 0; i < what.size(); ++i) {
        const char a = text[at + i], b = what[i];
        if (caseless ? Fold(a) != Fold(b) : a != b)
            return false;
    }
    return true;
}

std::string Replace(const std::string &text, const std::string &what, const std::string &with,
                    bool caseless)
{
    std::string s;
    for (size_t i = 0; i < text.size();) {
        if (SameAt(text, i, what, caseless)) {
            s += with;
            i += what.size();
        } else {
            s += text[i++];
        }
    }
    return s;
}

// The profile check's message names the system directory and is cut to 255
// characters, so a long directory cuts it where a short one does not: a message cut
// within the directory's path is taken as the whole message.
std::string WholeMessage(const std::string &raw, const std::string &sysDir, char sep)
{
    const std::string whole = sysDir + sep + "zavcfg.ini) not found.";
    const size_t at = raw.find("System configuration file (");
    if (sysDir.empty() || at == std::string::npos)
        return raw;
    const size_t path = at + std::strlen("System configuration file (");
    const std::string rest = raw.substr(path);
    if (rest.size() < whole.size() && whole.compare(0, rest.size(), rest) == 0)
        return raw.substr(0, path) + whole;
    return raw;
}

// A line with its marked fields in the common form.
std::string Normalise(const std::string &line, const Side &s,
                      const std::map<std::string, std::string> &facts, bool foldCase)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t p = line.find("{path:", at);
        const size_t m = line.find("{msg:", at);
        const bool isPath = p != std::string::npos && (m == std::string::npos || p < m);
        const size_t start = isPath ? p : m;
        if (start == std::string::npos) {
            out += line.substr(at);
            return out;
        }
        const size_t open = start + (isPath ? 6 : 5);
        const size_t close = line.find('}', open);
        if (close == std::string::npos) {
            out += line.substr(at);
            return out;
        }
        out += line.substr(at, open - at);
        std::string raw = Unescape(line.substr(open, close - open));
        const auto place = [&](const char *key, const char *name) {
            const auto it = facts.find(key);
            if (it != facts.end() && !it->second.empty())
                raw = Replace(raw, it->second, name, s.Caseless);
        };
        // The system directory first: on Linux it may lie in the installation's parent.
        const auto sys = facts.find("sysdir");
        const std::string sysDir = sys != facts.end() ? sys->second : s.SysDir;
        if (!isPath)
            raw = WholeMessage(raw, sysDir, s.Sep);
        if (!sysDir.empty())
            raw = Replace(raw, sysDir, "<sys>", s.Caseless);
        place("install", "<install>");
        // Where the code page cannot say the installation, the DLL says it by its short
        // name (the API log directory).
        place("installshort", "<install>");
        place("work", "<work>");
        for (char &c : raw) {
            if (c == s.Sep)
                c = '/';
            if (isPath && foldCase)
                c = Fold(c);
        }
        out += Escape(raw) + "}";
        at = close + 1;
    }
}

// The lines of x and y that the other lacks, in order ("  NAME: line"): pairs of lines
// where both have as many, else the lines left over by their longest common sequence.
std::vector<std::string> Differences(const std::vector<std::string> &x,
                                     const std::vector<std::string> &y, const std::string &nx,
                                     const std::string &ny)
{
    std::vector<std::string> out;
    const size_t n = x.size(), m = y.size();
    if (n == m || n * m > 16000000u) {
        for (size_t i = 0; i < n || i < m; ++i) {
            const std::string &l = i < n ? x[i] : "(no line)";
            const std::string &r = i < m ? y[i] : "(no line)";
            if (l != r) {
                out.push_back("  " + nx + ": " + l);
                out.push_back("  " + ny + ": " + r);
            }
        }
        return out;
    }
    // Lengths of the longest common sequences of the tails x[i..], y[j..].
    std::vector<uint32_t> len((n + 1) * (m + 1), 0);
    const auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            len[at(i, j)] = x[i] == y[j] ? len[at(i + 1, j + 1)] + 1
                                         : std::max(len[at(i + 1, j)], len[at(i, j + 1)]);
        }
    }
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && x[i] == y[j]) {
            ++i;
            ++j;
        } else if (j == m || (i < n && len[at(i + 1, j)] >= len[at(i, j + 1)])) {
            out.push_back("  " + nx + ": " + x[i++]);
        } else {
            out.push_back("  " + ny + ": " + y[j++]);
        }
    }
    return out;
}

struct Known {
    std::string Trait;
    std::string Reason;
    int Used = 0;
};

// Whether the case line holds every part of `trait`: parts joined by '+', each a word
// or words joined by ',' of which one will do ("a=1,a=2+b=3": a=1 or a=2, and b=3).
bool HasTrait(const std::string &caseLine, const std::string &trait)
{
    std::istringstream in(caseLine);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    size_t at = 0;
    for (;;) {
        const size_t plus = trait.find('+', at);
        const std::string part = trait.substr(at, plus == std::string::npos ? plus : plus - at);
        bool found = false;
        for (size_t from = 0; from <= part.size() && !found;) {
            size_t comma = part.find(',', from);
            if (comma == std::string::npos)
                comma = part.size();
            found = std::find(words.begin(), words.end(), part.substr(from, comma - from)) !=
                    words.end();
            from = comma + 1;
        }
        if (!found)
            return false;
        if (plus == std::string::npos)
            return true;
        at = plus + 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: zavcfg_cross_compare A B [KNOWN]\n");
        return 2;
    }
    Side a, b;
    if (!Load(argv[1], a) || !Load(argv[2], b)) {
        std::fprintf(stderr, "cannot read the transcripts\n");
        return 2;
    }
    std::vector<Known> known;
    if (argc > 3) {
        std::ifstream in(argv[3]);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            const size_t sp = line.find(' ');
            known.push_back(
                {line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)});
        }
    }
    const bool foldCase = a.Caseless || b.Caseless;
    int failures = 0;
    int knownCases = 0;

    if (a.Head != b.Head) {
        std::printf("the platforms differ before the first case:\n");
        for (const auto &l : a.Head)
            std::printf("  %s: %s\n", a.Name.c_str(), l.c_str());
        for (const auto &l : b.Head)
            std::printf("  %s: %s\n", b.Name.c_str(), l.c_str());
        ++failures;
    }
    if (a.CaseLines != b.CaseLines) {
        std::printf("the two runs made different cases (%zu and %zu)\n", a.CaseLines.size(),
                    b.CaseLines.size());
        ++failures;
    }
    for (const std::string &caseLine : a.CaseLines) {
        const auto other = b.Cases.find(caseLine);
        if (other == b.Cases.end())
            continue;
        const std::vector<std::string> &la = a.Cases[caseLine];
        const std::vector<std::string> &lb = other->second;
        const auto normalised = [&](const std::vector<std::string> &lines, const Side &s) {
            static const std::map<std::string, std::string> none;
            const auto it = s.Facts.find(caseLine);
            const auto &facts = it != s.Facts.end() ? it->second : none;
            std::vector<std::string> out(lines.size());
            std::transform(lines.begin(), lines.end(), out.begin(),
                           [&](const std::string &l) { return Normalise(l, s, facts, foldCase); });
            return out;
        };
        const std::vector<std::string> x = normalised(la, a), y = normalised(lb, b);
        const std::vector<std::string> diffs = Differences(x, y, a.Name, b.Name);
        if (diffs.empty())
            continue;
        std::string reason;
        for (Known &k : known) {
            if (HasTrait(caseLine, k.Trait)) {
                ++k.Used;
                reason = k.Reason;
            }
        }
        std::printf("%s %s: %zu lines in the difference\n", reason.empty() ? "DIFFERENT" : "known",
                    caseLine.c_str(), diffs.size());
        if (!reason.empty()) {
            std::printf("  (%s)\n", reason.c_str());
            ++knownCases;
        } else {
            ++failures;
        }
        for (size_t i = 0; i < diffs.size() && i < (reason.empty() ? 24u : 4u); ++i)
            std::printf("%s\n", diffs[i].c_str());
    }
    for (const Known &k : known) {
        if (k.Used == 0) {
            std::printf("stale entry of the known differences: %s (%s): no case needs it now; "
                        "remove it\n",
                        k.Trait.c_str(), k.Reason.c_str());
            ++failures;
        }
    }
    std::printf("%zu cases compared, %d known differences, %d failures\n", a.CaseLines.size(),
                knownCases, failures);
    return failures == 0 ? 0 : 1;
}
