/*
 * Builds pseudo-random text from fixed word lists as benchmark input. One 64-bit state drives it
 * all: next() advances the state, pick(), digits() and the field helpers turn its values into
 * words and numbers, and sentence() joins those for prose() and message(), while customers() calls
 * the field helpers directly. The state carries on from call to call, so a text depends on the
 * seed and on the calls made before it. Each draw changes the object, so threads must not share
 * one without a lock.
 */
#pragma once
// Generated documents with realistic personal data, the same for every run (fixed seed): prose,
// a customer table and a mailbox of short messages.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::bench {

class Corpus {
public:
    explicit Corpus(std::uint64_t seed = 20240501) : state_(seed) {}

    // Paragraphs of business prose of about `bytes` bytes.
    std::string prose(std::size_t bytes) {
        std::string out;
        // The loop stops only after a whole paragraph has taken the text to `bytes` or past it, so
        // the result usually overshoots; the extra 400 bytes often spare a reallocation at the
        // end. Zero bytes give an empty string.
        out.reserve(bytes + 400);
        while (out.size() < bytes) {
            const int sentences = 2 + static_cast<int>(next() % 5);
            for (int s = 0; s < sentences; ++s) {
                if (s) out += ' ';
                out += sentence();
            }
            out += "\n\n";
        }
        return out;
    }

    // A header and `rows` rows of name, e-mail, phone, IBAN and amount.
    std::string customers(std::size_t rows) {
        // Fields are joined without quoting, so no name, address or amount may contain a comma.
        // Zero rows still give the header.
        std::string out = "Name,Email,Phone,IBAN,Amount\n";
        for (std::size_t r = 0; r < rows; ++r) {
            const Person p = person();
            out += p.given + " " + p.family + "," + email(p) + "," + phone() + "," + iban() + "," + amount() + "\n";
        }
        return out;
    }

    // One short e-mail message.
    std::string message() {
        const Person from = person(), to = person();
        std::string out = "From: " + from.given + " " + from.family + " <" + email(from) + ">\r\n";
        out += "To: " + to.given + " " + to.family + " <" + email(to) + ">\r\n";
        // The first operand must be a std::string, because two C strings cannot be added. The
        // number has four digits, 1000 to 9999.
        out += "Subject: " + std::string(pick(subjects)) + " " + std::to_string(1000 + next() % 9000) + "\r\n";
        out += "Date: Mon, " + std::to_string(1 + next() % 28) + " Apr 2024 10:" + two(next() % 60) + ":00 +0200\r\n";
        out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        out += "Dear " + to.given + ",\r\n\r\n";
        for (int s = 0; s < 4; ++s) out += sentence() + "\r\n";
        out += "\r\nBest regards,\r\n" + from.given + " " + from.family + "\r\n" + phone() + "\r\n";
        return out;
    }

private:
    struct Person {
        std::string given;
        std::string family;
    };

    // pick() takes a draw modulo the length of the list, so adding or removing an entry here
    // changes the text that every seed gives.
    static constexpr const char* givens[] = {
        "Anna", "John", "Maria", "Peter", "Laura", "Thomas", "Eva", "Mark", "Julia", "Paul", "Sophie", "Lukas",
        "Emma", "Jakub", "Olivia", "Daniel", "Chloe", "Marek", "Isabel", "Henrik", "Aisha", "Mateo", "Ingrid", "Tomasz"};
    static constexpr const char* families[] = {
        "Kowalski", "Smith", "Novak", "Keller", "Brown", "Fischer", "Wagner", "Taylor", "Moreau", "Rossi",
        "Jensen", "Walsh", "Nowak", "Schmidt", "Dubois", "Garcia", "Lindqvist", "Murphy", "Kaminski", "Bauer"};
    static constexpr const char* cities[] = {"Warsaw", "Berlin", "London", "Dublin", "Lyon", "Milan", "Krakow",
                                             "Hamburg", "Leeds", "Utrecht"};
    static constexpr const char* streets[] = {"Main Street", "Oak Avenue", "Church Road", "Station Road",
                                              "Mill Lane", "High Street", "Park Lane", "Bridge Street"};
    static constexpr const char* companies[] = {"Acme Holdings Ltd", "Northwind Traders GmbH", "Blue Harbor Sp. z o.o.",
                                                "Meridian Logistics Inc.", "Greenfield Partners LLP"};
    static constexpr const char* subjects[] = {"Invoice", "Re: Contract", "Meeting notes", "Order", "Follow-up"};
    static constexpr const char* fillers[] = {
        "The quarterly review went well and the team agreed on the next steps.",
        "Please find the updated figures attached to this report.",
        "We will discuss the remaining items at the next meeting.",
        "The delivery was delayed because of the weather in the north.",
        "All documents must be signed before the end of the month.",
        "Our records show that the payment has not been received yet.",
        "The new schedule takes effect from the first of next month.",
        "Thank you for your patience while we sort this out."};

    std::uint64_t next() {
        // Unsigned arithmetic wraps modulo 2^64, which this generator relies on. The low bits of
        // such a state repeat after short periods (the lowest simply alternates), so only the top
        // 31 bits are returned; without the shift, `next() % 2` would flip on each draw.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 33;
    }
    template <typename Array>
    const char* pick(const Array& items) {
        // The array comes by reference and keeps its length, so sizeof yields the number of
        // entries. A plain pointer passed here would lose that length.
        return items[next() % (sizeof(items) / sizeof(items[0]))];
    }
    static std::string two(std::uint64_t n) {
        // Keeps the last two decimal digits, padded with a zero: 7 gives "07" and 123 gives "23".
        std::string out(1, static_cast<char>('0' + n / 10 % 10));
        out += static_cast<char>('0' + n % 10);
        return out;
    }
    std::string digits(int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += static_cast<char>('0' + next() % 10);
        return out;
    }

    Person person() { return {pick(givens), pick(families)}; }
    std::string email(const Person& p) {
        std::string out;
        // Adding 32 lowers an ASCII capital, so Anna Kowalski becomes anna.kowalski. The domain is
        // drawn anew on each call, so one person can get two different addresses.
        for (char c : p.given + "." + p.family) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return out + "@" + (next() % 2 ? "example.com" : "mail.example.org");
    }
    std::string phone() { return "+44 20 7946 " + digits(4); }
    std::string iban() {
        // An IBAN carries check digits that random digits would nearly always fail, so whole
        // numbers are picked from a list.
        static constexpr const char* known[] = {"GB82 WEST 1234 5698 7654 32", "DE89 3704 0044 0532 0130 00",
                                                "PL61 1090 1014 0000 0712 1981 2874", "FR14 2004 1010 0505 0001 3M02 606"};
        return pick(known);
    }
    std::string amount() { return std::to_string(10 + next() % 9990) + "." + two(next() % 100); }
    // Days stop at 28 so that the date exists in every month; the years run from 1950 to 2009.
    std::string date() { return two(1 + next() % 28) + "." + two(1 + next() % 12) + "." + std::to_string(1950 + next() % 60); }

    std::string sentence() {
        const Person p = person();
        const std::string name = p.given + " " + p.family;
        // Cases 0 to 4 each take one draw in ten and the default takes the other five, so about
        // half the sentences are fillers without personal data. The person is drawn before the
        // choice, so a filler uses up those draws too.
        switch (next() % 10) {
            case 0:
                return name + " can be reached at " + email(p) + " or on " + phone() + ".";
            case 1:
                return "The refund goes to " + iban() + " held by " + name + ".";
            case 2:
                return "Mr " + p.family + " moved to " + std::to_string(1 + next() % 120) + " " + pick(streets) + ", " +
                       pick(cities) + ".";
            case 3:
                return name + " (born " + date() + ") signed for " + pick(companies) + ".";
            case 4:
                return "Yesterday " + p.given + " met the auditors from " + pick(companies) + " in " + pick(cities) + ".";
            default:
                return pick(fillers);
        }
    }

    std::uint64_t state_;
};

}  // namespace tarnwick::bench
