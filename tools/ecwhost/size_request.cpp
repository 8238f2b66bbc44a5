/*
 * Parses the text of a size option into a request, then turns that request into concrete sides
 * once the file's full size is known. Parsing goes by the last character first, then by whether
 * and where a cross stands. Computed sides pass through one rounding and clamping step, while
 * sides the user gave are returned unchanged.
 */
#include "tools/ecwhost/size_request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

const char* const kSizeHelp =
    "WxH fits the image inside W x H keeping its proportions; WxH! forces exactly W x H; "
    "W or xH alone fixes that side and the other follows in proportion; N% scales both sides. "
    "The filter never enlarges: a side larger than the file's comes out as the file's.";

namespace {

// A side given on the command line: no more than a host bitmap's rows can number.
constexpr uint32_t kMaxRequestedSide = hostdriver::kMaxImageHeight;

bool parseSide(const std::string& text, uint32_t& side) {
    const char* end = text.data() + text.size();
    // from_chars accepts no sign or leading space here and reports overflow. The stop check
    // refuses trailing text, such as the "480x2" left from "640x480x2".
    auto [stop, error] = std::from_chars(text.data(), end, side);
    return !text.empty() && error == std::errc() && stop == end && side >= 1 && side <= kMaxRequestedSide;
}

bool parsePercent(const std::string& number, double& percent) {
    // Keeps out what strtod would accept: signs, spaces, exponents, hexadecimal, "inf" and "nan".
    // A second point, as in "1.2.3", passes here but stops strtod early and fails the end check.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    percent = std::strtod(number.c_str(), &end);
    return end == number.c_str() + number.size() && percent > 0 && percent <= 100000;
}

uint32_t scaled(uint32_t side, double factor) {
    // Rounds half up, then keeps at least 1: a side of 3 scaled by 0.01 gives floor(0.53) = 0,
    // raised to 1.
    double value = std::floor(double(side) * factor + 0.5);
    return static_cast<uint32_t>(std::clamp(value, 1.0, double(kMaxRequestedSide)));
}

// The other side in the file's proportions, when one side is fixed at given.
uint32_t follow(uint32_t given, uint32_t fullGiven, uint32_t fullOther) {
    return scaled(fullOther, double(given) / double(fullGiven));
}

}  // namespace

std::optional<SizeRequest> parseSizeRequest(const std::string& text, std::string& reason) {
    // Set before parsing so that each refusal below can simply return; after a success it still
    // holds this text and should be ignored.
    reason = "wants WxH, WxH!, W, xH or N% with whole sides from 1, not '" + text + "'";
    SizeRequest request;
    if (!text.empty() && text.back() == '%') {
        request.kind = SizeRequest::Kind::percent;
        if (!parsePercent(text.substr(0, text.size() - 1), request.percent)) return std::nullopt;
        return request;
    }
    bool forced = !text.empty() && text.back() == '!';
    std::string body = forced ? text.substr(0, text.size() - 1) : text;
    size_t cross = body.find_first_of("xX");
    if (cross == std::string::npos) {
        request.kind = SizeRequest::Kind::width;
        if (forced || !parseSide(body, request.width)) return std::nullopt;
        return request;
    }
    std::string width = body.substr(0, cross);
    if (width.empty()) {
        request.kind = SizeRequest::Kind::height;
        if (forced || !parseSide(body.substr(cross + 1), request.height)) return std::nullopt;
        return request;
    }
    request.kind = forced ? SizeRequest::Kind::exact : SizeRequest::Kind::fit;
    if (!parseSide(width, request.width) || !parseSide(body.substr(cross + 1), request.height))
        return std::nullopt;
    return request;
}

hostdriver::ImageSize resolveSize(const SizeRequest& request, hostdriver::ImageSize full) {
    // Keeps a zero side out of the divisions in follow.
    if (full.width == 0 || full.height == 0) return {};
    switch (request.kind) {
    case SizeRequest::Kind::file:
        return {};
    case SizeRequest::Kind::exact:
        return {request.width, request.height};
    case SizeRequest::Kind::width:
        return {request.width, follow(request.width, full.width, full.height)};
    case SizeRequest::Kind::height:
        return {follow(request.height, full.height, full.width), request.height};
    case SizeRequest::Kind::percent:
        return {scaled(full.width, request.percent / 100), scaled(full.height, request.percent / 100)};
    case SizeRequest::Kind::fit:
        break;
    }
    // The side that binds: the one whose box is the tighter in proportion.
    if (uint64_t{request.width} * full.height <= uint64_t{request.height} * full.width)
        return {request.width, follow(request.width, full.width, full.height)};
    // For a 1000 x 500 file, a 640 x 480 box compares 320000 <= 480000 and gives 640 x 320 above;
    // a 640 x 100 box compares 320000 > 100000 and gives 200 x 100 here.
    return {follow(request.height, full.height, full.width), request.height};
}
