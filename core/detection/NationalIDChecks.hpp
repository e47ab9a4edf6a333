#pragma once
// Checks for personal identity and tax numbers. Each takes the matched text (separators may remain),
// is pure and never throws; malformed input gives false. Lengths of normalised texts count
// user-perceived characters.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/detection/Validators.hpp"

namespace tarnwick::Validators {

// US Social Security number: 9 digits; area not 000, 666 or 900+, group not 00, serial not 0000.
bool isValidSSN(std::u16string_view text);
// UK National Insurance number: two allowed prefix letters, six digits, suffix A-D.
bool isValidUKNationalInsurance(std::u16string_view text);
// UK NHS number: 10 digits (not all equal), mod 11 check digit.
bool isValidNHS(std::u16string_view text);
// A real Gregorian calendar date.
bool isValidDate(int year, int month, int day);
// Polish PESEL: 11 digits, weighted check digit, birth date with century in the month field.
bool isValidPESEL(std::u16string_view text);
// Spanish DNI (8 digits) or NIE (X/Y/Z and 7 digits) with the mod 23 control letter.
bool isValidSpanishID(std::u16string_view text);
// Italian codice fiscale: 16 characters, odd/even position values, mod 26 check letter.
bool isValidCodiceFiscale(std::u16string_view text);
// French NIR: 15 characters (Corsican 2A/2B allowed), mod 97 key.
bool isValidNIR(std::u16string_view text);
// Swedish personnummer, 10 or 12 digits: month, day (coordination numbers +60), Luhn.
bool isValidPersonnummer(std::u16string_view text);
// Finnish personal identity code: DDMMYY, century sign, individual number, mod 31 check character.
bool isValidFinnishID(std::u16string_view text);
// Verhoeff check over the digits; a text without digits passes.
bool verhoeff(std::u16string_view text);
// Dutch BSN: 9 digits not starting 00, the 11-test.
bool isValidBSN(std::u16string_view text);
// Australian Tax File Number: 9 digits, weighted mod 11.
bool isValidTFN(std::u16string_view text);
// Check digit of the first k digits (weights k+1 down to 2); k is clipped to the digits held.
int cpfCheckDigit(std::size_t k, const std::vector<int>& digits);
// Brazilian CPF: 11 digits, not all equal, both check digits right.
bool isValidCPF(std::u16string_view text);

}  // namespace tarnwick::Validators
