// The cut that keeps the first quality layer of a tile's probe codestream.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ncs/tile_codestream.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

constexpr uint32_t kSide = 96;
constexpr uint32_t kLevels = 3;

ncs::ContainerHeader headerOfTheTile() {
    ncs::ContainerHeader h;
    h.width = h.height = kSide;
    h.bandCount = 3;
    h.tileSide = kSide;
    h.levels = kLevels;
    h.transform = ncs::Transform::Irreversible97;
    return h;
}

// A codestream of a detailed RGB tile as OpenJPEG writes it: one layer at ratio 10,
// or, with probe, a second layer of everything else and a SOP before each packet.
std::vector<uint8_t> encode(const TempDir& dir, bool probe) {
    opj_image_cmptparm_t comps[3] = {};
    for (opj_image_cmptparm_t& c : comps) {
        c.dx = c.dy = 1;
        c.w = c.h = kSide;
        c.prec = 8;
    }
    opj_image_t* image = opj_image_create(3, comps, OPJ_CLRSPC_SRGB);
    image->x1 = image->y1 = kSide;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < kSide * kSide; ++i)
            image->comps[c].data[i] = int32_t((i * 37 + c * 91 + (i / kSide) * (i % 7)) & 0xFF);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.numresolution = kLevels + 1;
    p.irreversible = 1;
    p.cp_disto_alloc = 1;
    p.tcp_mct = 1;
    p.tcp_numlayers = probe ? 2 : 1;
    p.tcp_rates[0] = 10.0f;
    p.tcp_rates[1] = 0.0f;
    if (probe) p.csty |= 0x02;
    const std::string path = dir.file(probe ? "probe.j2k" : "plain.j2k");
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    return readFile(path);
}

// The samples a codestream decodes to, all its layers or the first `layers`.
std::vector<int32_t> decode(const TempDir& dir, const std::vector<uint8_t>& bytes,
                            uint32_t layers = 0) {
    const std::string path = dir.file("decode.j2k");
    writeFile(path, bytes);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    p.cp_layer = layers;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    std::vector<int32_t> samples;
    if (opj_setup_decoder(codec, &p) && opj_read_header(stream, codec, &image) &&
        opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)) {
        for (uint32_t c = 0; c < image->numcomps; ++c)
            samples.insert(samples.end(), image->comps[c].data,
                           image->comps[c].data + size_t{image->comps[c].w} * image->comps[c].h);
    }
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return samples;
}

bool holdsSop(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0x91) return true;
    return false;
}

// What is left is one layer without markers, and it decodes to exactly what the
// first layer of the probe decodes to.
TEST(FirstLayerOnly, DecodesAsTheProbesFirstLayer) {
    TempDir dir;
    const std::vector<uint8_t> probe = encode(dir, true);
    std::vector<uint8_t> first;
    ASSERT_TRUE(ncs::firstLayerOnly(probe, ncs::packetsPerLayer(headerOfTheTile()), first));
    EXPECT_LT(first.size(), probe.size() / 2);
    EXPECT_FALSE(holdsSop(first));
    const std::vector<int32_t> wanted = decode(dir, probe, 1);
    ASSERT_FALSE(wanted.empty());
    EXPECT_EQ(decode(dir, first), wanted);
    EXPECT_NE(decode(dir, probe), wanted) << "the second layer adds detail";
}

struct NotAProbe {
    std::string what;
    std::vector<uint8_t> (*bytes)(const TempDir&);
};

class FirstLayerRefuses : public ::testing::TestWithParam<NotAProbe> {};

TEST_P(FirstLayerRefuses, WhatIsNotAProbe) {
    TempDir dir;
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(ncs::firstLayerOnly(GetParam().bytes(dir), ncs::packetsPerLayer(headerOfTheTile()),
                                     out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << "left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Codestreams, FirstLayerRefuses,
    ::testing::Values(
        NotAProbe{"one layer without SOP", [](const TempDir& d) { return encode(d, false); }},
        NotAProbe{"a probe cut before its end",
                  [](const TempDir& d) {
                      std::vector<uint8_t> b = encode(d, true);
                      b.resize(b.size() - 10);
                      return b;
                  }},
        NotAProbe{"a probe whose packets are numbered wrong",
                  [](const TempDir& d) {
                      std::vector<uint8_t> b = encode(d, true);
                      const uint8_t marker[] = {0xFF, 0x91};
                      auto sop = std::search(b.begin(), b.end(), marker, marker + 2);
                      if (b.end() - sop > 5) sop[5] ^= 1;
                      return b;
                  }},
        NotAProbe{"nothing", [](const TempDir&) { return std::vector<uint8_t>{}; }}),
    [](const ::testing::TestParamInfo<NotAProbe>& p) { return testName(p.param.what); });

}  // namespace
}  // namespace ncstest
