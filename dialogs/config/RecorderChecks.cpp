/*
 * Checks and normalises the names and addresses of recorders. The two problem functions return a
 * message, and an empty string means accepted. AcceptableRecorderAddress() joins the steps: trim,
 * check, then bring a dotted address to its plain form. The message about a port still holds a
 * "%d", which WithRecorderPort() fills.
 */
#include "dialogs/config/RecorderChecks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/text/OptionParser.h"
#include "core/text/TextMarker.h"

namespace ox {

namespace {

bool controlByte(unsigned char c)
{
    // Bytes from 0x80 on pass, so UTF-8 letters outside ASCII are not taken for control
    // characters.
    return c < 0x20 || c == 0x7F;
}

// Four groups of one to three digits, each at most 255, without leading zeros.
bool plainIpAddress(const std::string& text)
{
    int groups = 0;
    size_t start = 0;
    // Runs one step past the end, so that the end closes the last group like a dot. "1.2.3." is
    // refused because its last group has length 0.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.') {
            if (text[i] < '0' || text[i] > '9')
                return false;
            continue;
        }
        const size_t length = i - start;
        if (length == 0 || length > 3 || (length > 1 && text[start] == '0'))
            return false;
        // At most three digits get here, so std::stoi can neither throw nor overflow.
        if (std::stoi(text.substr(start, length)) > 255)
            return false;
        ++groups;
        start = i + 1;
    }
    return groups == 4;
}

} // namespace

std::string NormalizeIpAddress(const std::string& text)
{
    int groups[4] = {};
    int count = 0;
    int digits = 0;
    int value = 0;
    // The end of the text is read as '\0' and closes the fourth group. Whatever does not fit the
    // pattern returns the text as it came.
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (c == '.' || c == '\0') {
            // The count is tested before the write below, which keeps a fifth group out of the
            // array.
            if (digits == 0 || count >= 4 || value > 255)
                return text;
            groups[count++] = value;
            digits = 0;
            value = 0;
            continue;
        }
        if ((c < '0' || c > '9') && c != ' ')
            return text;
        if (++digits > 3)
            return text;
        // A blank shifts like a zero: " 10" gives 10 and "1 0" gives 100. Three places at most
        // keep the value below 1000.
        value = value * 10 + (c == ' ' ? 0 : c - '0');
    }
    if (count != 4)
        return text;
    char out[32];
    std::snprintf(out, sizeof out, "%d.%d.%d.%d", groups[0], groups[1], groups[2], groups[3]);
    return out;
}

std::string TrimRecorderText(const std::string& text)
{
    size_t end = text.size();
    // The cast is needed because isspace() is undefined for negative values, which bytes from 0x80
    // on can be as char.
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    size_t begin = 0;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    return text.substr(begin, end - begin);
}

std::string RecorderNameProblem(const std::string& name)
{
    if (name.empty())
        return OX_TR("Bitte einen Namen eingeben.");
    // Counted in bytes, so a letter such as u with two dots takes two of the 128.
    if (name.size() > kMaxRecorderNameBytes)
        return OX_TR("Der Name ist zu lang (hoechstens 128 Bytes).");
    for (char c : name)
        if (controlByte(static_cast<unsigned char>(c)) || c == '%')
            return OX_TR("Der Name enthaelt ein unzulaessiges Zeichen.");
    return {};
}

bool AcceptableRecorderName(const std::string& name)
{
    return RecorderNameProblem(name).empty();
}

std::string RecorderAddressProblem(const std::string& text)
{
    const std::string address = NormalizeIpAddress(text);
    if (address.empty())
        return OX_TR("Bitte eine IP-Adresse oder einen Rechnernamen eingeben.");
    if (address.find(':') != std::string::npos)
        return OX_TR("Die Adresse enthaelt einen Port. Bitte ohne Port eingeben: er gilt fuer alle Rekorder (%d "
                     "oder /useport:<Port> beim Start).");
    // Text of nothing but digits, dots and blanks is judged as an IP address. Otherwise "1.2.3"
    // would pass below as a host name.
    bool onlyDigits = true;
    for (char c : address)
        if (c != '.' && c != ' ' && (c < '0' || c > '9'))
            onlyDigits = false;
    if (onlyDigits)
        return plainIpAddress(address) ? "" : OX_TR("Keine gueltige IP-Adresse: vier Zahlen von 0 bis 255, durch Punkte getrennt.");
    // A host name: labels of letters, digits, '-' and '_', separated by dots.
    size_t label = 0;
    for (size_t i = 0; i <= address.size(); ++i) {
        const char c = i < address.size() ? address[i] : '.';
        if (c == '.') {
            // The end counts as a dot too, so "host." and "a..b" fail on an empty label. 63 per
            // label and 253 in all are the limits of DNS names.
            if (label == 0 || label > 63)
                return OX_TR("Kein gueltiger Rechnername.");
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok)
            return OX_TR("Die Adresse enthaelt ein unzulaessiges Zeichen.");
        ++label;
    }
    return address.size() > 253 ? OX_TR("Kein gueltiger Rechnername.") : "";
}

int RecorderPortInUse(const COptionParser& options)
{
    constexpr int kDefaultRecorderPort = 30000;
    if (!options.hasOption("useport"))
        return kDefaultRecorderPort;
    // atoi() gives 0 for text that is no number, so "abc" ends at the default just as 70000 does.
    const int port = std::atoi(options.value("useport").c_str());
    return port > 0 && port <= 65535 ? port : kDefaultRecorderPort;
}

std::string WithRecorderPort(std::string message, int port)
{
    // Replaces the first "%d"; a message without one comes back unchanged, so other messages can
    // be passed through.
    if (const size_t at = message.find("%d"); at != std::string::npos)
        message.replace(at, 2, std::to_string(port));
    return message;
}

std::string AcceptableRecorderAddress(const std::string& text)
{
    const std::string trimmed = TrimRecorderText(text);
    if (!RecorderAddressProblem(trimmed).empty())
        return {};
    return NormalizeIpAddress(trimmed);
}

} // namespace ox
