#include "core/detection/NationalIDDetector.hpp"

#include "core/detection/LabelWindow.hpp"
#include "core/detection/NationalIDChecks.hpp"

namespace tarnwick {

namespace {

// A label of the given words, then a few non-word characters and at most three words before the number.
Pattern label(std::u16string_view words) {
    return Pattern(u"(?i)(?:" + std::u16string(words) + uR"()\W{0,20}(?:\w+\W{1,3}){0,3}$)");
}

bool isValidCanadianSIN(std::u16string_view text) {
    const auto d = Validators::digits(text);
    return d.size() == 9 && d.front() != 8 && Validators::luhn(d);
}

bool isValidAadhaar(std::u16string_view text) {
    const auto d = Validators::digits(text);
    return d.size() == 12 && d.front() >= 2 && Validators::verhoeff(text);
}

std::vector<NationalIDDetector::Rule> makeStandardRules() {
    using Rule = NationalIDDetector::Rule;
    const std::u16string ssn = u"US Social Security number";
    return {
        Rule{ssn, Pattern(uR"((?<![\d\-])\d{3}([\- ])\d{2}\1\d{4}(?![\d\-]))"), Validators::isValidSSN,
             label(uR"(\bssn\b|social\s+security|\bss#|\bsocsec)"), false, 0.85, 0.97},
        Rule{ssn, Pattern(uR"((?<!\d)\d{9}(?!\d))"), Validators::isValidSSN,
             label(uR"(\bssn\b|social\s+security)"), true, 0.9, 0.9},
        Rule{u"UK National Insurance number",
             Pattern(uR"(\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?\d{2} ?\d{2} ?\d{2} ?[A-D]\b)"),
             Validators::isValidUKNationalInsurance,
             label(uR"(\bnino\b|national\s+insurance|\bni\b)"), false, 0.9, 0.97},
        Rule{u"UK NHS number", Pattern(uR"((?<![\d\-])\d{3}([ \-]?)\d{3}\1\d{4}(?![\d\-]))"), Validators::isValidNHS,
             label(uR"(\bnhs\b|nhs\s+(?:no|number)|health\s+number)"), false, 0.6, 0.95},
        Rule{u"Canadian Social Insurance number", Pattern(uR"((?<![\d\-])\d{3}([ \-])\d{3}\1\d{3}(?![\d\-]))"),
             isValidCanadianSIN, label(uR"(\bsin\b|social\s+insurance|\bnas\b)"), true, 0.9,
             0.95},
        Rule{u"Polish PESEL", Pattern(uR"((?<!\d)\d{11}(?!\d))"), Validators::isValidPESEL,
             label(uR"(\bpesel\b)"), false, 0.85, 0.98},
        Rule{u"Spanish DNI/NIE", Pattern(uR"(\b(?:\d{8}|[XYZ]\d{7})[ \-]?[A-Z]\b)"), Validators::isValidSpanishID,
             label(uR"(\bdni\b|\bnie\b|\bnif\b)"), false, 0.92, 0.98},
        Rule{u"Italian codice fiscale",
             Pattern(uR"(\b[A-Z]{6}[0-9LMNP-V]{2}[A-EHLMPR-T][0-9LMNP-V]{2}[A-Z][0-9LMNP-V]{3}[A-Z]\b)"),
             Validators::isValidCodiceFiscale, std::nullopt, false, 0.97, 0.97, /*needsAsciiDigit=*/false},
        Rule{u"French social security number (NIR)",
             Pattern(uR"(\b[12] ?\d{2} ?\d{2} ?(?:\d{2}|2[AB]) ?\d{3} ?\d{3} ?\d{2}\b)"), Validators::isValidNIR,
             label(uR"(s[ée]curit[ée]\s+sociale|\bnir\b|\binsee\b)"), false, 0.9, 0.98},
        Rule{u"Swedish personnummer", Pattern(uR"((?<![\d\-])(?:\d{2})?\d{6}[\-+]\d{4}(?![\d\-]))"),
             Validators::isValidPersonnummer, label(uR"(personnummer|samordningsnummer)"), false,
             0.8, 0.97},
        Rule{u"Finnish personal identity code", Pattern(uR"(\b\d{6}[+\-A-FU-Y]\d{3}[0-9A-Y]\b)"),
             Validators::isValidFinnishID, std::nullopt, false, 0.95, 0.95},
        Rule{u"Indian Aadhaar number", Pattern(uR"((?<![\d\-])[2-9]\d{3}([ \-]?)\d{4}\1\d{4}(?![\d\-]))"),
             isValidAadhaar, label(uR"(aadhaa?r|\buid\b)"), false, 0.7, 0.97},
        Rule{u"Dutch BSN", Pattern(uR"((?<![\d\-.])\d{4}\.?\d{2}\.?\d{3}(?![\d\-.]))"), Validators::isValidBSN,
             label(uR"(\bbsn\b|burgerservicenummer|sofi)"), true, 0.95, 0.95},
        Rule{u"Australian Tax File Number", Pattern(uR"((?<![\d\-])\d{3} ?\d{3} ?\d{3}(?![\d\-]))"),
             Validators::isValidTFN, label(uR"(\btfn\b|tax\s+file\s+number)"), true, 0.95, 0.95},
        Rule{u"Brazilian CPF", Pattern(uR"((?<![\d.\-])\d{3}\.\d{3}\.\d{3}-\d{2}(?![\d.\-]))"), Validators::isValidCPF,
             label(uR"(\bcpf\b)"), false, 0.95, 0.98},
    };
}

}  // namespace

NationalIDDetector::NationalIDDetector() : RuleDetector(u"rules.nationalID", {EntityCategory::nationalID}) {
    static const std::vector<Rule> standard = makeStandardRules();
    rules_ = standard;
}

std::vector<Detection> NationalIDDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    const bool hasAsciiDigit = containsAsciiDigit(text);
    for (const Rule& rule : rules_) {
        if (rule.needsAsciiDigit && !hasAsciiDigit) continue;
        Pattern::Matcher matcher = rule.pattern.matcher(text);
        while (matcher.find()) {
            const Span span = matcher.range();
            const std::u16string_view candidate = matcher.text();
            if (!rule.validate || !rule.validate(candidate)) continue;
            double confidence = 0;
            DetectionStrength strength = DetectionStrength::pattern;
            if (rule.keyword && labelBefore(*rule.keyword, text, static_cast<std::size_t>(span.location), labelWindow)) {
                confidence = rule.confidenceWithKeyword;
                strength = DetectionStrength::validated;
            } else {
                if (rule.requiresKeyword) continue;
                confidence = rule.confidence;
                strength = confidence >= 0.9 ? DetectionStrength::validated : DetectionStrength::pattern;
            }
            out.push_back(Detection{span, std::u16string(candidate), EntityCategory::nationalID, confidence, strength,
                                    identifier_, rule.detail});
        }
    }
    return out;
}

}  // namespace tarnwick
