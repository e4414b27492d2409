/*
 * Holds a certificate's fields in printable form and writes them as labelled lines. The
 * constructor turns both validity times from "YYYYMMDDHHMMSSZ" into "YYYY-MM-DD HH:MM:SS Z"
 * through reformatDate, whose check rests on digits, isLeapYear and daysInMonth. It takes the id
 * from Crypto::getCrc32 over the joined issuer, subject, raw times and serial, and the fingerprint
 * from the DER bytes.
 */
#include "CLICertificate.h"

#include <stdexcept>

#include "CLICryptoApi.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// Every label is twelve characters wide, so the values line up in one column.
const char kIssuerLabel[] = "Issuer:     ";
const char kSubjectLabel[] = "Subject:    ";
const char kValidFromLabel[] = "Valid from: ";
const char kValidToLabel[] = "Valid to:   ";
const char kSerialLabel[] = "Serial:     ";
const char kIdLabel[] = "Id:         ";
const char kFingerprintLabel[] = "SHA-256:    ";

// The decimal value of `count` digits of `text` from `offset`; the caller has checked they are digits.
int digits(const std::string& text, std::size_t offset, std::size_t count) {
  int value = 0;
  for (std::size_t i = offset; i < offset + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12; checkGeneralizedTime tests the month before calling this, so the
  // table index stays in range.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Checks a GeneralizedTime in UTC of whole seconds, "YYYYMMDDHHMMSSZ", for a real calendar time
// in the years 1400 to 9999; throws std::invalid_argument otherwise.
void checkGeneralizedTime(const std::string& date) {
  const std::size_t kLength = 15;
  // The length test comes first, so the fixed offsets below never read past the end of the string.
  if (date.size() != kLength || date[kLength - 1] != 'Z') {
    throw std::invalid_argument("not of the form YYYYMMDDHHMMSSZ: \"" + date + "\"");
  }
  for (std::size_t i = 0; i + 1 < kLength; ++i) {
    if (date[i] < '0' || date[i] > '9') throw std::invalid_argument("not a digit in \"" + date + "\"");
  }
  const int year = digits(date, 0, 4);
  const int month = digits(date, 4, 2);
  // Seconds above 59 are rejected, so a leap second of 60 fails; either exception makes
  // reformatDate keep the raw text.
  if (year < 1400 || month < 1 || month > 12 || digits(date, 6, 2) < 1 ||
      digits(date, 6, 2) > daysInMonth(year, month) || digits(date, 8, 2) > 23 || digits(date, 10, 2) > 59 ||
      digits(date, 12, 2) > 59) {
    throw std::out_of_range("no such time: \"" + date + "\"");
  }
}

}  // namespace

CLICertificate::CLICertificate(const std::string& issuer, const std::string& subject,
                               const std::string& notBefore, const std::string& notAfter,
                               const std::string& serial, const std::string& der)
    : _issuer(issuer),
      _subject(subject),
      _validFrom(reformatDate(notBefore)),
      _validTo(reformatDate(notAfter)),
      _serial(serial),
      _id(Crypto::getCrc32(issuer + subject + notBefore + notAfter + serial)),
      _fingerprint(Crypto::getSha256Fingerprint(der)) {
  CLI_TRACE_SCOPE();
}

CLICertificate::~CLICertificate() = default;

std::string CLICertificate::reformatDate(const std::string& date) {
  CLI_TRACE_SCOPE();
  try {
    checkGeneralizedTime(date);
    // YYYY-MM-DD HH:MM:SS Z
    return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + " " + date.substr(8, 2) +
           ":" + date.substr(10, 2) + ":" + date.substr(12, 2) + " Z";
  } catch (const std::exception& e) {
    CLI_TRACE_WARN("Failed to convert date with: " << e.what());
  }
  // Reached only after a failed check: the date is shown as given, with a warning in the trace.
  return date;
}

void CLICertificate::print(std::ostream& out) const {
  CLI_TRACE_SCOPE();
  out << kIssuerLabel << _issuer << std::endl;
  out << kSubjectLabel << _subject << std::endl;
  out << kValidFromLabel << _validFrom << std::endl;
  out << kValidToLabel << _validTo << std::endl;
  out << kSerialLabel << _serial << std::endl;
  out << kIdLabel << _id << std::endl;
  out << kFingerprintLabel << _fingerprint << std::endl;
}

void CLICertificate::printNumbered(std::ostream& out, unsigned number, unsigned width) const {
  CLI_TRACE_SCOPE();
  std::string prefix = std::to_string(number) + ": ";
  // With number 3 and width 5, "3: " is padded to five characters, matching the five-space indent
  // of the following lines; each entry ends with a blank line.
  if (prefix.size() < width) prefix.append(width - prefix.size(), ' ');
  const std::string indent(width, ' ');
  out << prefix << kIssuerLabel << _issuer << std::endl;
  out << indent << kSubjectLabel << _subject << std::endl;
  out << indent << kValidFromLabel << _validFrom << std::endl;
  out << indent << kValidToLabel << _validTo << std::endl;
  out << indent << kSerialLabel << _serial << std::endl;
  out << indent << kIdLabel << _id << std::endl;
  out << indent << kFingerprintLabel << _fingerprint << std::endl;
  out << std::endl;
}

}  // namespace Client
}  // namespace RIDAVIZ
