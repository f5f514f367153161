// Tiny ONNX files for the Nemotron model checks, written by hand: one
// Identity node on a float tensor of one element, which ONNX Runtime loads in
// an instant, with whatever metadata a case needs. No real model is needed to
// show how the library treats a model that does not carry what it expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::testing {

namespace onnx_pb {

inline std::string varint(std::uint64_t n) {
    std::string out;
    do {
        auto b = static_cast<unsigned char>(n & 0x7f);
        n >>= 7;
        if (n != 0) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (n != 0);
    return out;
}
inline std::string number(unsigned field, std::uint64_t n) { return varint(field << 3) + varint(n); }
inline std::string bytes(unsigned field, const std::string& b) { return varint((field << 3) | 2) + varint(b.size()) + b; }

// ValueInfoProto: name, then a float tensor of shape [1].
inline std::string value_info(const std::string& name) {
    const std::string shape = bytes(1, number(1, 1));           // TensorShapeProto.dim { dim_value: 1 }
    const std::string tensor = number(1, 1) + bytes(2, shape);   // elem_type FLOAT, shape
    return bytes(1, name) + bytes(2, bytes(1, tensor));          // name, type { tensor_type }
}

}  // namespace onnx_pb

// A whole ModelProto: IR version 8, opset 13, graph x -> Identity -> y, and
// `metadata` as its metadata_props.
inline std::string tiny_onnx_model(const std::vector<std::pair<std::string, std::string>>& metadata) {
    using namespace onnx_pb;
    const std::string node = bytes(1, "x") + bytes(2, "y") + bytes(4, "Identity");
    const std::string graph = bytes(1, node) + bytes(2, "g") + bytes(11, value_info("x")) + bytes(12, value_info("y"));
    std::string model = number(1, 8) + bytes(2, "kelvara-test") + bytes(7, graph) + bytes(8, bytes(1, "") + number(2, 13));
    for (const auto& [k, v] : metadata) model += bytes(14, bytes(1, k) + bytes(2, v));
    return model;
}

// A Nemotron-shaped folder: encoder, decoder and joiner with the given bytes,
// "tokens.txt" and "bpe.vocab".
inline void write_nemotron_folder(const std::filesystem::path& dir, const std::string& onnx_bytes) {
    std::filesystem::create_directories(dir);
    for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}) {
        std::ofstream(dir / f, std::ios::binary) << onnx_bytes;
    }
    std::ofstream(dir / "tokens.txt", std::ios::binary) << "<blk> 0\n\xE2\x96\x81the 1\n";
    std::ofstream(dir / "bpe.vocab", std::ios::binary) << "<blk>\t0\n";
}

}  // namespace kelvara::testing
