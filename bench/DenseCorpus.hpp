#pragma once
// Generated documents as dense with personal data as real customer correspondence: about one
// item every 40 bytes, in English, German, French and Polish letters, invoices, tickets, HR notes
// and chat logs, and a customer table with a free-text notes column. Fixed seed: the same text
// on every run.

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace tarnwick::bench {

class DenseCorpus {
public:
    explicit DenseCorpus(std::uint64_t seed = 20261216) : state_(seed) {}

    // Documents one after the other, blank-line separated, until about `bytes` bytes.
    std::string prose(std::size_t bytes) {
        std::string out;
        out.reserve(bytes + 4096);
        while (out.size() < bytes) {
            document(out);
            out += "\n\n";
        }
        return out;
    }

    // A header and `rows` customers: name, e-mail, phone, birthday, city and a free-text note that
    // mentions other people, accounts and numbers.
    std::string customers(std::size_t rows) {
        std::string out = "Customer,Email,Phone,Birthday,City,Notes\n";
        out.reserve(rows * 130);
        for (std::size_t r = 0; r < rows; ++r) {
            const Language& l = languages[next() % languages.size()];
            const Person p = person(l);
            out += p.given;
            out += ' ';
            out += p.family;
            out += ',';
            out += email(p);
            out += ',';
            out += phone(l);
            out += ',';
            out += birthday();
            out += ',';
            out += pick(l.cities);
            out += ",\"";
            note(out, l);
            out += "\"\n";
        }
        return out;
    }

private:
    struct Person {
        std::string_view given;
        std::string_view family;
        std::string_view title;
    };
    struct Language {
        std::array<std::string_view, 16> givens;
        std::array<std::string_view, 8> titles;  // four for women, four for men
        std::array<std::string_view, 16> families;
        std::array<std::string_view, 8> streets;
        std::array<std::string_view, 8> cities;
        std::string_view phoneFormat;  // '#' stands for a digit
        std::array<std::string_view, 2> ibans;
        std::string_view dear, regards, born, reach, account, lives, meeting, ticket, invoice, hr, filler1, filler2;
    };

    // Given names: the first eight are women's.
    static constexpr std::array<Language, 4> languages{{
        {{"Emma", "Olivia", "Grace", "Sophie", "Chloe", "Laura", "Hannah", "Lucy", "James", "Oliver", "Thomas",
          "Daniel", "Henry", "George", "Samuel", "Peter"},
         {"Ms", "Mrs", "Dr", "Miss", "Mr", "Dr", "Prof.", "Mr"},
         {"Smith", "Johnson", "Baker", "Taylor", "Brown", "Walsh", "Murphy", "Wright", "Hughes", "Carter", "Evans",
          "Turner", "Collins", "Morgan", "Bennett", "Harris"},
         {"Church Road", "High Street", "Station Road", "Mill Lane", "Park Avenue", "Oak Street", "King Street",
          "Bridge Street"},
         {"London", "Leeds", "Bristol", "Manchester", "Dublin", "Cardiff", "York", "Glasgow"},
         "+44 20 7946 ####",
         {"GB82 WEST 1234 5698 7654 32", "GB33 BUKB 2020 1555 5555 55"},
         "Dear", "Kind regards", "born", "can be reached at", "Please transfer the refund to", "lives at",
         "met the auditors from", "Ticket", "Invoice", "HR note on",
         "Thank you for your patience while we sort this out.", "We will discuss the remaining items next week."},
        {{"Anna", "Katrin", "Sabine", "Julia", "Monika", "Petra", "Lena", "Ursula", "Lukas", "Jürgen", "Stefan",
          "Matthias", "Florian", "Andreas", "Wolfgang", "Klaus"},
         {"Frau", "Frau Dr.", "Frau", "Frau Prof.", "Herr", "Herr Dr.", "Herr", "Herr Prof."},
         {"Müller", "Schmidt", "Hoffmann", "Fischer", "Weber", "Wagner", "Becker", "Schulz", "Keller", "Zimmermann",
          "Krüger", "Hartmann", "Lange", "Schröder", "Neumann", "Braun"},
         {"Hauptstraße", "Bahnhofstraße", "Gartenweg", "Lindenallee", "Schillerstraße", "Bergstraße", "Musterstraße",
          "Kirchgasse"},
         {"Berlin", "Hamburg", "München", "Köln", "Leipzig", "Dresden", "Bremen", "Stuttgart"},
         "+49 30 #######",
         {"DE89 3704 0044 0532 0130 00", "DE75 5121 0800 1245 1261 99"},
         "Sehr geehrte Damen und Herren, liebe", "Mit freundlichen Grüßen", "geboren am", "ist erreichbar unter",
         "Bitte überweisen Sie den Betrag auf", "wohnt in der", "traf die Prüfer von", "Ticket", "Rechnung",
         "Personalnotiz zu", "Vielen Dank für Ihre Geduld.", "Wir melden uns in der nächsten Woche wieder."},
        {{"Camille", "Chloé", "Manon", "Léa", "Juliette", "Élodie", "Claire", "Sandrine", "Julien", "Antoine",
          "Nicolas", "Mathieu", "Olivier", "Sébastien", "Laurent", "François"},
         {"Mme", "Madame", "Mme", "Dr", "M.", "Monsieur", "M.", "Dr"},
         {"Martin", "Bernard", "Dubois", "Moreau", "Laurent", "Lefèvre", "Girard", "Mercier", "Fournier", "Lambert",
          "Fontaine", "Chevalier", "Garnier", "Rousseau", "Legrand", "Faure"},
         {"rue de la Paix", "avenue Victor Hugo", "rue des Lilas", "boulevard Voltaire", "rue Pasteur",
          "place de la République", "rue du Moulin", "allée des Tilleuls"},
         {"Paris", "Lyon", "Marseille", "Toulouse", "Nantes", "Lille", "Bordeaux", "Rennes"},
         "+33 1 42 ## ## ##",
         {"FR14 2004 1010 0505 0001 3M02 606", "FR76 3000 6000 0112 3456 7890 189"},
         "Madame, Monsieur, chère", "Cordialement", "née le", "est joignable au", "Merci de virer le montant sur",
         "habite au", "a rencontré les auditeurs de", "Ticket", "Facture", "Note RH concernant",
         "Merci de votre patience.", "Nous reviendrons vers vous la semaine prochaine."},
        {{"Małgorzata", "Agnieszka", "Katarzyna", "Joanna", "Magdalena", "Ewa", "Zofia", "Barbara", "Wojciech",
          "Józef", "Piotr", "Tomasz", "Krzysztof", "Andrzej", "Marek", "Paweł"},
         {"Pani", "Pani dr", "Pani", "Pani prof.", "Pan", "Pan dr", "Pan", "Pan prof."},
         {"Kowalski", "Nowak", "Wiśniewski", "Wójcik", "Kamiński", "Lewandowski", "Zieliński", "Szymański",
          "Woźniak", "Dąbrowski", "Kozłowski", "Jankowski", "Mazur", "Krawczyk", "Piotrowski", "Grabowski"},
         {"ul. Długa", "ul. Polna", "ul. Leśna", "ul. Słoneczna", "ul. Krótka", "ul. Szkolna", "ul. Ogrodowa",
          "ul. Lipowa"},
         {"Warszawa", "Kraków", "Gdańsk", "Wrocław", "Poznań", "Łódź", "Lublin", "Szczecin"},
         "+48 601 ### ###",
         {"PL61 1090 1014 0000 0712 1981 2874", "PL27 1140 2004 0000 3002 0135 5387"},
         "Szanowni Państwo, droga", "Z poważaniem", "urodzona", "jest dostępna pod numerem",
         "Prosimy o przelew na konto", "mieszka przy", "spotkała audytorów z", "Zgłoszenie", "Faktura",
         "Notatka kadrowa:", "Dziękujemy za cierpliwość.", "Odezwiemy się w przyszłym tygodniu."},
    }};
    static constexpr std::array<std::string_view, 8> companies{
        "Acme Holdings Ltd", "Northwind Traders GmbH", "Blue Harbor Sp. z o.o.", "Meridian Logistique SAS",
        "Greenfield Partners LLP", "Siemens AG", "Orlen S.A.", "Hansa Versicherung AG"};
    static constexpr std::array<std::string_view, 4> cards{"4111 1111 1111 1111", "5500 0000 0000 0004",
                                                           "4012 8888 8888 1881", "3782 822463 10005"};
    static constexpr std::array<std::string_view, 4> secrets{
        "AKIAIOSFODNN7EXAMPLE", "ghp_1234567890abcdefghijABCDEFGHIJ123456", "sk_live_51Hx9ZqLkQ2mV8nR4tY6wE3a",
        "xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx"};
    static constexpr std::array<std::string_view, 4> ids{"PESEL 44051401359", "SSN 078-05-1120",
                                                         "NHS 943 476 5919", "BSN 111222333"};

    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 33;
    }
    template <typename Array>
    std::string_view pick(const Array& items) {
        return items[next() % items.size()];
    }
    void digits(std::string& out, int count) {
        for (int i = 0; i < count; ++i) out += static_cast<char>('0' + next() % 10);
    }
    static void two(std::string& out, std::uint64_t n) {
        out += static_cast<char>('0' + n / 10 % 10);
        out += static_cast<char>('0' + n % 10);
    }

    Person person(const Language& l) {
        const std::size_t g = next() % l.givens.size();
        const std::size_t t = (g < 8 ? 0 : 4) + next() % 4;
        return {l.givens[g], pick(l.families), l.titles[t]};
    }
    // Mailboxes of accented names are written with the plain letter.
    static void mailbox(std::string& out, std::string_view name) {
        static constexpr std::string_view accented[] = {"ä", "ö", "ü", "ß", "é", "è", "ç", "ł", "ą", "ę", "ó",
                                                        "ś", "ź", "ż", "ć", "ń", "Ł", "Ś", "Ż", "É"};
        static constexpr std::string_view plain[] = {"a", "o", "u", "ss", "e", "e", "c", "l", "a", "e", "o",
                                                     "s", "z", "z", "c", "n", "l", "s", "z", "e"};
        for (std::size_t i = 0; i < name.size();) {
            const char c = name[i];
            if (static_cast<unsigned char>(c) < 0x80) {
                out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                ++i;
                continue;
            }
            std::size_t k = 0;
            while (k < std::size(accented) && name.substr(i, accented[k].size()) != accented[k]) ++k;
            if (k < std::size(accented)) {
                out += plain[k];
                i += accented[k].size();
            } else {
                ++i;
            }
        }
    }
    std::string email(const Person& p) {
        std::string out;
        mailbox(out, p.given);
        out += '.';
        mailbox(out, p.family);
        out += next() % 2 ? "@example.com" : "@mail.example.org";
        return out;
    }
    std::string phone(const Language& l) {
        std::string out;
        for (const char c : l.phoneFormat)
            if (c == '#') digits(out, 1);
            else out += c;
        return out;
    }
    std::string birthday() {
        std::string out;
        two(out, 1 + next() % 28);
        out += '.';
        two(out, 1 + next() % 12);
        out += '.';
        out += std::to_string(1940 + next() % 60);
        return out;
    }
    // English addresses put the house number first, the others after the street.
    std::string street(const Language& l) {
        const std::string number = std::to_string(1 + next() % 120);
        const std::string_view name = pick(l.streets);
        if (&l == &languages[0]) return number + " " + std::string(name);
        return std::string(name) + " " + number;
    }
    std::string iban(const Language& l) { return std::string(pick(l.ibans)); }
    std::string ip() {
        return "10." + std::to_string(next() % 256) + "." + std::to_string(next() % 256) + "." +
               std::to_string(1 + next() % 254);
    }

    static void append(std::string& out, std::initializer_list<std::string_view> parts) {
        for (const std::string_view p : parts) out += p;
    }

    // One document of a random kind: every sentence carries personal data, and the people recur
    // as full name, title and surname, and given name alone.
    void document(std::string& out) {
        const Language& l = languages[next() % languages.size()];
        const Person a = person(l), b = person(l);
        const std::string full = std::string(a.given) + " " + std::string(a.family);
        const std::string other = std::string(b.given) + " " + std::string(b.family);
        const std::string number = std::to_string(10000 + next() % 90000);
        switch (next() % 5) {
            case 0:  // letter
                append(out, {l.dear, " ", a.title, " ", a.family, ",\n\n", full, " (", l.born, " ", birthday(), ") ",
                             l.lives, " ", street(l), ", ", pick(l.cities), ". ", a.given, " ", l.reach, " ", phone(l),
                             " / ", email(a), ". ", l.account, " ", iban(l), ". ", other, " ", l.meeting, " ",
                             pick(companies), ". ", l.filler1, "\n\n", l.regards, "\n", other, "\n", email(b), "\n"});
                break;
            case 1:  // invoice
                append(out, {l.invoice, " ", number, "\n", full, ", ", street(l), ", ", pick(l.cities), "\n", email(a),
                             ", ", phone(l), "\nIBAN ", iban(l), "\n", pick(companies), " / ", other, " / ",
                             email(b), "\n", l.filler2, "\n"});
                break;
            case 2:  // ticket
                append(out, {l.ticket, " #", number, ": ", full, " <", email(a), "> ", l.reach, " ", phone(l),
                             ". Login from ", ip(), ", card ", pick(cards), ". ", a.title, " ", a.family, " ", l.meeting,
                             " ", pick(companies), ". Token ", pick(secrets), " revoked. ", l.filler1, "\n"});
                break;
            case 3:  // HR note
                append(out, {l.hr, " ", full, ", ", pick(ids), ", ", l.born, " ", birthday(), ". ", a.given, " ",
                             l.lives, " ", street(l), ", ", pick(l.cities), ". ", other, " (", email(b), ", ", phone(l),
                             ") ", l.meeting, " ", pick(companies), ". ", l.filler2, "\n"});
                break;
            default:  // chat log
                for (int i = 0; i < 4; ++i) {
                    const Person& who = i % 2 ? b : a;
                    std::string time;
                    two(time, 8 + next() % 10);
                    time += ':';
                    two(time, next() % 60);
                    append(out, {"[", time, "] ", who.given, ": ", i % 2 ? l.filler2 : l.filler1, " ",
                                 i % 2 ? email(a) : phone(l), " https://crm.example.com/c/", number, "\n"});
                }
        }
    }

    void note(std::string& out, const Language& l) {
        const Person p = person(l);
        switch (next() % 4) {
            case 0:
                append(out, {p.title, " ", p.family, " ", l.reach, " ", phone(l)});
                break;
            case 1:
                append(out, {l.account, " ", iban(l)});
                break;
            case 2:
                append(out, {p.given, " ", p.family, ", ", email(p)});
                break;
            default:
                append(out, {l.filler1});
        }
    }

    std::uint64_t state_;
};

}  // namespace tarnwick::bench
