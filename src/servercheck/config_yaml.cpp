/*
 * Reads YAML, and JSON through the same libyaml parser, and writes ingress rules back as text.
 * Each reader loads the first document into a documentOwner, walks its nodes while that owner
 * lives, and returns copied strings, so no node pointer outlives the document. Readers report
 * through an error string that they set on failure but never clear, so callers must pass it in
 * empty. credentialsFault builds on topLevelValues and adds the checks that are particular to a
 * credentials file.
 */
#include "servercheck/config_yaml.h"

#include <algorithm>

#include <cstdio>
#include <memory>

#include <yaml.h>

#include "common/utf.h"

namespace {

// Ties the parser's memory to a scope, so both ways out of loadDocument release it. Copying is
// deleted because two owners would free the same parser twice.
struct parserOwner {
    yaml_parser_t parser;
    parserOwner() { yaml_parser_initialize(&parser); }
    ~parserOwner() { yaml_parser_delete(&parser); }
    parserOwner(const parserOwner&) = delete;
    parserOwner& operator=(const parserOwner&) = delete;
};

// loaded becomes true only after a successful load, so the destructor frees just a document that
// was really filled. It must outlive the node pointers taken from it.
struct documentOwner {
    yaml_document_t document{};
    bool loaded = false;
    documentOwner() = default;
    ~documentOwner() {
        if (loaded) {
            yaml_document_delete(&document);
        }
    }
    documentOwner(const documentOwner&) = delete;
    documentOwner& operator=(const documentOwner&) = delete;
};

// Loads text's first document; false with error set when it is not YAML.
bool loadDocument(std::string_view text, documentOwner& owner, std::string& error) {
    parserOwner parsing;
    yaml_parser_set_input_string(&parsing.parser,
                                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (!yaml_parser_load(&parsing.parser, &owner.document)) {
        const yaml_parser_t& parser = parsing.parser;
        // libyaml counts lines from zero, so one is added to match what an editor shows. problem
        // may be null, hence the fallback wording.
        error = std::string(parser.problem != nullptr ? parser.problem : "not YAML") + " at line " +
                std::to_string(parser.problem_mark.line + 1);
        return false;
    }
    owner.loaded = true;
    return true;
}

// Uses the stored length instead of looking for a terminator, so a NUL inside the scalar does not
// cut it short.
std::string scalarText(const yaml_node_t& node) {
    return std::string(reinterpret_cast<const char*>(node.data.scalar.value),
                       node.data.scalar.length);
}

// A plain null (~, null, or nothing) is no value to cloudflared's YAML reader.
bool isNull(const yaml_node_t& node) {
    // Only a plain scalar can be null: path: null has no value, while path: "null" holds the text
    // null.
    if (node.type != YAML_SCALAR_NODE || node.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
        return false;
    }
    const std::string text = scalarText(node);
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The value node of key in mapping, or null.
yaml_node_t* valueOf(yaml_document_t& document, const yaml_node_t& mapping, std::string_view key) {
    if (mapping.type != YAML_MAPPING_NODE) {
        return nullptr;
    }
    // The first pair with the key wins if it occurs twice; topLevelValues keeps the last instead.
    for (yaml_node_pair_t* pair = mapping.data.mapping.pairs.start;
         pair < mapping.data.mapping.pairs.top; ++pair) {
        const yaml_node_t* const name = yaml_document_get_node(&document, pair->key);
        if (name != nullptr && name->type == YAML_SCALAR_NODE && scalarText(*name) == key) {
            return yaml_document_get_node(&document, pair->value);
        }
    }
    return nullptr;
}

// Whether YAML takes the code point as it stands in a double-quoted scalar (its printable set).
bool yamlPrintable(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
           (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// Gives a double-quoted scalar that reads back as text, except that invalid UTF-8 and surrogates
// become U+FFFD. For example, a"b comes out as "a\"b".
std::string yamlQuoted(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const utf8Char c = decodeUtf8(text, at);
        const bool surrogate = c.codePoint >= 0xD800 && c.codePoint <= 0xDFFF;
        if (!c.valid || surrogate) {
            out += "\\ufffd";
            // Moves on at least one byte even if the decoder reports length 0, or the loop would
            // never end.
            at += c.length > 0 ? c.length : 1;
            continue;
        }
        if (c.codePoint == '"' || c.codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(c.codePoint);
        } else if (c.codePoint < 0x20 || !yamlPrintable(c.codePoint) || c.codePoint == 0x85 ||
                   c.codePoint == 0x2028 || c.codePoint == 0x2029) {
            // Line breaks too, NEL and the Unicode separators among them: inside a scalar YAML
            // folds a raw one into a space.
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c.codePoint));
            out += escaped;
        } else {
            out.append(text.substr(at, c.length));
        }
        at += c.length;
    }
    return out + "\"";
}

std::map<std::string, topLevelValue> topLevelValues(std::string_view text, std::string& error) {
    std::map<std::string, topLevelValue> values;
    documentOwner owner;
    if (!loadDocument(text, owner, error)) {
        return values;
    }
    yaml_document_t& document = owner.document;
    const yaml_node_t* const root = yaml_document_get_root_node(&document);
    // No settings is a valid result here: the map is empty and error stays unset.
    if (root == nullptr || isNull(*root)) {
        return values; // an empty document
    }
    if (root->type != YAML_MAPPING_NODE) {
        error = "its top is not a mapping of settings";
        return values;
    }
    for (yaml_node_pair_t* pair = root->data.mapping.pairs.start;
         pair < root->data.mapping.pairs.top; ++pair) {
        const yaml_node_t* const key = yaml_document_get_node(&document, pair->key);
        const yaml_node_t* const value = yaml_document_get_node(&document, pair->value);
        // Keys that are themselves lists or mappings cannot be looked up by name and are left out.
        if (key == nullptr || key->type != YAML_SCALAR_NODE || value == nullptr) {
            continue;
        }
        // A repeated key reuses its entry, so each branch assigns it in full: a: 1 followed by a:
        // ~ must not keep the 1.
        topLevelValue& found = values[scalarText(*key)];
        if (isNull(*value)) {
            found = {};
        } else if (value->type == YAML_SCALAR_NODE) {
            found = {yamlFound::value, scalarText(*value)};
        } else {
            // A list or nested mapping is recorded without text, so a caller can tell it from a
            // missing setting.
            found = {yamlFound::notOneValue, {}};
        }
    }
    return values;
}

std::vector<ingressRule> connectorIngress(std::string_view json, std::string& error) {
    std::vector<ingressRule> rules;
    documentOwner owner;
    if (!loadDocument(json, owner, error)) {
        return rules;
    }
    yaml_document_t& document = owner.document;
    const yaml_node_t* const root = yaml_document_get_root_node(&document);
    const yaml_node_t* const config =
        root != nullptr ? valueOf(document, *root, "config") : nullptr;
    const yaml_node_t* const ingress =
        config != nullptr ? valueOf(document, *config, "ingress") : nullptr;
    // One message covers a missing config, a missing ingress and an ingress that is not a list,
    // because valueOf gives null for the first two and each lookup is guarded against null.
    if (ingress == nullptr || ingress->type != YAML_SEQUENCE_NODE) {
        error = "it holds no config.ingress list";
        return rules;
    }
    for (yaml_node_item_t* item = ingress->data.sequence.items.start;
         item < ingress->data.sequence.items.top; ++item) {
        const yaml_node_t* const rule = yaml_document_get_node(&document, *item);
        if (rule == nullptr || rule->type != YAML_MAPPING_NODE) {
            error = "a rule of its ingress is not a mapping";
            // Drops the rules already taken, so a caller does not mistake part of the list for the
            // whole.
            return {};
        }
        ingressRule taken;
        // Pairs each key with the member it fills, so the three fields share one set of checks.
        for (const auto& [key, into] :
             {std::pair<const char*, std::string*>{"hostname", &taken.hostname},
              {"path", &taken.path},
              {"service", &taken.service}}) {
            const yaml_node_t* const value = valueOf(document, *rule, key);
            // A field that is missing, null or not a single value leaves its string empty, which
            // is how ingressRule expresses absence.
            if (value != nullptr && value->type == YAML_SCALAR_NODE && !isNull(*value)) {
                *into = scalarText(*value);
            }
        }
        rules.push_back(taken);
    }
    return rules;
}

// Writes JSON syntax, which YAML reads as flow style. hostname and path are left out when empty,
// while service is written in every case; a rule with only a service becomes {"service":
// "http_status:404"}.
std::string ingressConfigText(const std::vector<ingressRule>& rules) {
    std::string text = "{\"ingress\": [";
    for (size_t i = 0; i < rules.size(); ++i) {
        const ingressRule& rule = rules[i];
        // The comma goes before each rule but the first, so none trails the last.
        text += i == 0 ? "\n  {" : ",\n  {";
        if (!rule.hostname.empty()) {
            text += "\"hostname\": " + yamlQuoted(rule.hostname) + ", ";
        }
        if (!rule.path.empty()) {
            text += "\"path\": " + yamlQuoted(rule.path) + ", ";
        }
        text += "\"service\": " + yamlQuoted(rule.service) + "}";
    }
    return text + "\n]}\n";
}

// Checks the shape only: groups of 8, 4, 4, 4 and 12 hex digits in either letter case, which puts
// the dashes at 8, 13, 18 and 23.
bool isTunnelUuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

namespace {

// Base64 as Go's encoding/json reads a []byte: the standard alphabet, padded.
bool isPaddedBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    // "QUI=" has its last other character at 2, so padding is 4 - 2 - 1 = 1. For "====" the search
    // gives npos, the unsigned arithmetic wraps to 4, and the text is refused. An = in the middle
    // is not counted as padding and fails the alphabet test below.
    const size_t padding = text.size() - text.find_last_not_of('=') - 1;
    if (padding > 2) {
        return false;
    }
    return text.substr(0, text.size() - padding)
               .find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
           std::string_view::npos;
}

} // namespace

// Returns the first fault found, or an empty string when there is none. tunnelId is written only
// in that last case.
std::string credentialsFault(std::string_view text, std::string& tunnelId) {
    const std::string refused =
        ", which cloudflared refuses (\"Invalid JSON when parsing credentials file\"), and the "
        "service then restarts without end";
    // Encoding is tested before parsing so that the answer names the real cause; the later test
    // for an opening brace would only say that this is not a JSON object.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return "it starts with a UTF-8 byte-order mark (EF BB BF)" + refused +
               "; save it as UTF-8 without one (copy the file cloudflared tunnel create wrote "
               "rather than its text)";
    }
    // The NUL test also catches UTF-16 without a byte-order mark, where an ASCII character has a
    // zero byte beside it: { is stored as 7B 00 or 00 7B.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
        text.find('\0') != std::string_view::npos) {
        return "it is in UTF-16 (as Windows PowerShell 5.1's > and Out-File write a file)" +
               refused + "; copy the file cloudflared tunnel create wrote rather than its text";
    }
    const size_t start = text.find_first_not_of(" \t\r\n");
    std::string error;
    const std::map<std::string, topLevelValue> values = topLevelValues(text, error);
    // YAML accepts more than JSON, so parsing without error is not enough: AccountTag: x on a line
    // of its own would load, and the required { turns it away.
    if (start == std::string_view::npos || text[start] != '{' || !error.empty()) {
        return "it is not a JSON object" + refused;
    }
    // Key names match in any letter case, as Go's encoding/json matches them. A null, nested or
    // empty value counts as missing.
    const auto valueOf = [&](std::string_view key) -> const topLevelValue* {
        for (const auto& [name, value] : values) {
            if (sameIgnoringAsciiCase(name, key)) {
                return value.found == yamlFound::value && !value.text.empty() ? &value : nullptr;
            }
        }
        return nullptr;
    };
    // Collects the missing keys so that one message names them together, as in "it lacks
    // TunnelSecret, TunnelID".
    std::string missing;
    for (const std::string_view key : {"AccountTag", "TunnelSecret", "TunnelID"}) {
        if (valueOf(key) == nullptr) {
            missing += (missing.empty() ? "" : ", ") + std::string(key);
        }
    }
    if (!missing.empty()) {
        return "it lacks " + missing +
               ", without which the tunnel cannot run: copy the whole file cloudflared tunnel "
               "create wrote";
    }
    // The pointers can be used unchecked from here on, because the return above has ruled out a
    // null for these keys.
    if (!isPaddedBase64(valueOf("TunnelSecret")->text)) {
        return "its TunnelSecret is not base64" + refused;
    }
    if (!isTunnelUuid(valueOf("TunnelID")->text)) {
        return "its TunnelID is not a tunnel UUID" + refused;
    }
    tunnelId = valueOf("TunnelID")->text;
    return {};
}
