#include "core/detection/PostalAddressDetector.hpp"

namespace tarnwick {

const Pattern& PostalAddressDetector::defaultEnglishStreet() {
    static const Pattern pattern(
        uR"re(\b\d{1,6}[A-Za-z]?,?[ \t]+(?:[\p{Lu}][\p{L}'.\-]*[ \t]+){1,4}(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Way|Place|Pl|Terrace|Ter|Close|Crescent|Cres|Square|Sq|Parkway|Pkwy|Highway|Hwy|Circle|Cir|Gardens|Grove|Row|Mews|Hill|Walk|Park)\b\.?(?:,?[ \t]*(?:Apt|Apartment|Suite|Ste|Unit|Flat|#)\.?[ \t]*[\w\-]+)?)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultContinentalStreet() {
    static const Pattern pattern(
        uR"re((?i)\b(?:ul\.|al\.|ulica|aleja|os\.|pl\.|rue|avenue|boulevard|bd|chemin|allée|impasse|via|viale|piazza|corso|calle|avenida|plaza|paseo|rua|travessa)[ \t]+[\p{L}'.\-]+(?:[ \t]+[\p{L}'.\-]+){0,4}?[ \t]+\d{1,5}[a-zA-Z]?(?:[ \t]*/[ \t]*\d{1,5}[a-zA-Z]?)?\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultGermanicStreet() {
    static const Pattern pattern(
        uR"re(\b[\p{Lu}][\p{Ll}\-]+(?:straße|strasse|str\.|weg|gasse|platz|allee|ring|damm|straat|laan|gracht|plein|vej|gade|gatan|vägen|gata|veien|gate)[ \t]+\d{1,5}[a-zA-Z]?\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultFrenchStreet() {
    static const Pattern pattern(
        uR"re((?i)\b\d{1,4}(?:[ \t]?(?:bis|ter))?,?[ \t]+(?:rue|avenue|boulevard|bd|place|chemin|allée|impasse|quai|route)[ \t]+(?:d[eu']|des|la|le|l')?[ \t]?[\p{L}'\-]+(?:[ \t]+[\p{L}'\-]+){0,3})re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultUKPostcode() {
    static const Pattern pattern(uR"re(\b(?:GIR ?0AA|[A-PR-UWYZ][A-HK-Y]?\d[A-Z\d]? ?\d[ABD-HJLNP-UW-Z]{2})\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultUSStateZip() {
    static const Pattern pattern(
        uR"re(\b(?:AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY)[ \t]+\d{5}(?:-\d{4})?\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultPolishPostcode() {
    static const Pattern pattern(uR"re(\b\d{2}-\d{3}[ \t]+\p{Lu}[\p{Ll}]+(?:[ \t\-]\p{Lu}[\p{Ll}]+)?)re");
    return pattern;
}

std::vector<Detection> PostalAddressDetector::detect(std::u16string_view text) const {
    struct Rule {
        const Pattern* pattern;
        double confidence;
        std::u16string_view detail;
    };
    const Rule rules[] = {
        {&fields_.englishStreet, 0.8, u"Street address"},
        {&fields_.continentalStreet, 0.75, u"Street address"},
        {&fields_.germanicStreet, 0.75, u"Street address"},
        {&fields_.frenchStreet, 0.75, u"Street address"},
        {&fields_.ukPostcode, 0.85, u"UK postcode"},
        {&fields_.usStateZip, 0.8, u"US state and ZIP code"},
        {&fields_.polishPostcode, 0.75, u"Postcode and town"},
    };
    std::vector<Detection> out;
    if (text.empty()) return out;
    for (const Rule& rule : rules) {
        Pattern::Matcher m = rule.pattern->matcher(text);
        while (m.find())
            out.push_back(Detection::fromSpan(m.range(), text, EntityCategory::address, rule.confidence,
                                              DetectionStrength::pattern, fields_.identifier,
                                              std::u16string(rule.detail)));
    }
    return out;
}

}  // namespace tarnwick
