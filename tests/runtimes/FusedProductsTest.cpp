#include "RandomRows.h"
#include "runtimes/ggml/ByteMatMul.h"
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace mb::ggml {
namespace {

using Product = std::function<bool(ThreadPool&, const GgmlTensor&, const float*, const float*, int64_t, int64_t,
                                   float*, int64_t, ProductEpilogue, ProductSplit)>;

// Random q8_0 weights of n rows of k inputs, and the tensor over them.
struct Weights {
    std::vector<uint8_t> bytes;
    GgmlTensor w;
    Weights(int64_t n, int64_t k, std::mt19937& rng) {
        for (int64_t r = 0; r < n; ++r) {
            const auto row = randomRow(GgmlType::q8_0, k, rng);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
        w.type = GgmlType::q8_0;
        w.nDims = 2;
        w.ne = {k, n, 1, 1};
        w.data = bytes.data();
        w.bytes = int64_t(bytes.size());
    }
};

// Each epilogue equals the stored product followed by the step it stands for (the same float
// operations, so exactly), on every tile the kernels have: partial row tiles, one- and
// two-vector passes, outputs that are not the whole row of c, and the gaps between rows untouched.
TEST(FusedProducts, EachEpilogueIsTheProductThenItsStep) {
    const std::pair<const char*, Product> paths[] = {{"vnni", vnniMatMulFused}, {"bytes", byteMatMul}};
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto& kt = kernels();
    for (const auto& [rows, n, k] : {std::tuple{17, 48, 64}, {38, 40, 96}}) {
        const Weights weights(n, k, rng);
        const GgmlTensor& w = weights.w;
        const int64_t lda = k + 1, ldc = n + 3;
        std::vector<float> a(static_cast<size_t>(rows * lda)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
        for (auto* v : {&a, &bias, &start})
            for (float& x : *v) x = normal(rng);
        ThreadPool pool(3);
        for (const auto& [name, product] : paths) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" + std::to_string(k));
            std::vector<float> stored = start;
            if (!product(pool, w, bias.data(), a.data(), rows, lda, stored.data(), ldc, ProductEpilogue::store,
                         ProductSplit::panelPerThread)) continue;
            for (ProductEpilogue e : {ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                std::vector<float> c = start, expected = start;
                ASSERT_TRUE(product(pool, w, bias.data(), a.data(), rows, lda, c.data(), ldc, e, ProductSplit::panelPerThread));
                for (int64_t r = 0; r < rows; ++r) {
                    float* row = expected.data() + r * ldc;
                    if (e == ProductEpilogue::accumulate) {
                        kt.add(row, stored.data() + r * ldc, n);
                    } else {
                        std::copy(stored.begin() + r * ldc, stored.begin() + r * ldc + n, row);
                        kt.gelu(row, n);
                    }
                }
                EXPECT_EQ(c, expected) << (e == ProductEpilogue::gelu ? "gelu" : "accumulate");
            }
        }
    }
}

// Shared panels give every output bit for bit as one panel a thread on one thread does, at any
// thread count, with every epilogue: several panels, blocks of rows with a partial last one,
// outputs that are not the whole row of c, and the gaps between rows untouched.
TEST(FusedProducts, SharedPanelsGiveTheSameResultsAtAnyThreadCount) {
    const std::pair<const char*, Product> paths[] = {{"vnni", vnniMatMulFused}, {"bytes", byteMatMul}};
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const auto& [rows, n, k] : {std::tuple{77, 320, 96}, {16, 64, 64}, {203, 160, 256}}) {
        const Weights weights(n, k, rng);
        const int64_t lda = k + 3, ldc = n + 5;
        std::vector<float> a(static_cast<size_t>(rows * lda)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
        for (auto* v : {&a, &bias, &start})
            for (float& x : *v) x = normal(rng);
        for (const auto& [name, product] : paths) {
            for (ProductEpilogue e : {ProductEpilogue::store, ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" +
                             std::to_string(k) + " epilogue " + std::to_string(int(e)));
                ThreadPool single(1);
                std::vector<float> expected = start;
                if (!product(single, weights.w, bias.data(), a.data(), rows, lda, expected.data(), ldc, e,
                             ProductSplit::panelPerThread))
                    break;
                for (const int threads : {1, 3, 8}) {
                    ThreadPool pool(threads);
                    std::vector<float> c = start;
                    ASSERT_TRUE(product(pool, weights.w, bias.data(), a.data(), rows, lda, c.data(), ldc, e,
                                        ProductSplit::sharedPanels));
                    EXPECT_EQ(c, expected) << threads << " threads";
                }
            }
        }
    }
}

// Rows handed over in a form's 8-bit input give the products what the same rows as floats give,
// bit for bit: the product from rounded rows with each epilogue, and the GELU rounded to the
// next product's input (geluOut) as the stored GELU rounded by the form itself, at any thread
// count and split. Panels of 8-lane forms that are not whole blocks, padding rows holding
// anything, and shapes the input form cannot take.
TEST(FusedProducts, RowsInTheInputFormGiveWhatFloatRowsGive) {
    const std::tuple<const char*, FusedForm, Product> forms[] = {{"vnni", FusedForm::vnni, vnniMatMulFused},
                                                                 {"bytes", FusedForm::bytes, byteMatMul}};
    std::mt19937 rng(13);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const auto& [rows, n, k] : {std::tuple{77, 320, 96}, {17, 64, 64}, {203, 160, 256}}) {
        const Weights weights(n, k, rng);
        const GgmlTensor& w = weights.w;
        const int64_t ldc = n + 5, padded = (rows + 3) / 4 * 4;
        std::vector<float> a(static_cast<size_t>(rows * k)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
        for (auto* v : {&a, &bias, &start})
            for (float& x : *v) x = normal(rng);
        for (const auto& [name, form, floatProduct] : forms) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" + std::to_string(k));
            const RowQuantiser quantise = rowQuantiser(form);
            if (!quantise) continue;
            // The padding rows hold what a buffer's earlier rows left there: here the largest levels and scales.
            std::vector<uint8_t> levels(static_cast<size_t>(padded * k), 0xff);
            std::vector<float> scales(static_cast<size_t>(padded * (k / 32)), 1e30f);
            for (int64_t r = 0; r < rows; ++r) quantise(a.data() + r * k, k, levels.data() + r * k, scales.data() + r * (k / 32));
            const ByteRows in{levels.data(), scales.data()};
            ThreadPool single(1);
            std::vector<float> gelu = start;
            ASSERT_TRUE(floatProduct(single, w, bias.data(), a.data(), rows, k, gelu.data(), ldc, ProductEpilogue::gelu,
                                     ProductSplit::panelPerThread));
            std::vector<uint8_t> geluLevels(static_cast<size_t>(rows * n));
            std::vector<float> geluScales(static_cast<size_t>(rows * (n / 32)));
            for (int64_t r = 0; r < rows; ++r)
                quantise(gelu.data() + r * ldc, n, geluLevels.data() + r * n, geluScales.data() + r * (n / 32));
            for (const int threads : {1, 3, 8}) {
                ThreadPool pool(threads);
                for (const ProductSplit split : {ProductSplit::panelPerThread, ProductSplit::sharedPanels}) {
                    SCOPED_TRACE(std::to_string(threads) + " threads, split " + std::to_string(int(split)));
                    for (ProductEpilogue e : {ProductEpilogue::store, ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                        std::vector<float> expected = start, c = start;
                        ASSERT_TRUE(floatProduct(single, w, bias.data(), a.data(), rows, k, expected.data(), ldc, e,
                                                 ProductSplit::panelPerThread));
                        ASSERT_TRUE(fusedByteProduct(form, pool, w, bias.data(), in, rows, c.data(), ldc, e, split));
                        EXPECT_EQ(c, expected) << "epilogue " << int(e);
                    }
                    // Room for the padding rows too, which the product leaves as they were.
                    std::vector<uint8_t> outLevels(static_cast<size_t>(padded * n), 7);
                    std::vector<float> outScales(static_cast<size_t>(padded * (n / 32)), 7.0f);
                    const ByteRows out{outLevels.data(), outScales.data()};
                    ASSERT_TRUE(fusedByteProduct(form, pool, w, bias.data(), in, rows, nullptr, 0, ProductEpilogue::store,
                                                 split, &out));
                    EXPECT_EQ(std::vector<uint8_t>(outLevels.begin(), outLevels.begin() + rows * n), geluLevels);
                    EXPECT_EQ(std::vector<float>(outScales.begin(), outScales.begin() + rows * (n / 32)), geluScales);
                    EXPECT_TRUE(std::all_of(outLevels.begin() + rows * n, outLevels.end(), [](uint8_t v) { return v == 7; }));
                }
            }
        }
    }
    // Outputs that are not whole blocks cannot be rounded to the next input.
    const Weights narrow(48, 64, rng);
    std::vector<uint8_t> levels(16 * 64, 128), outLevels(16 * 48);
    std::vector<float> scales(16 * 2, 0.0f), outScales(16 * 2);
    const ByteRows in{levels.data(), scales.data()}, out{outLevels.data(), outScales.data()};
    ThreadPool pool(2);
    for (const FusedForm form : {FusedForm::vnni, FusedForm::bytes})
        EXPECT_FALSE(fusedByteProduct(form, pool, narrow.w, nullptr, in, 16, nullptr, 0, ProductEpilogue::store,
                                      ProductSplit::sharedPanels, &out));
}

// The row form gives every output bit for bit as the product does: weights packed in pieces
// of any size and order, blocks of rows of any size (a partial last one) taken in any order,
// with each epilogue and the GELU in the input form; and it takes no weights whose outputs are
// not whole blocks.
TEST(FusedProducts, TheRowFormIsTheProduct) {
    std::mt19937 rng(17);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const FusedForm form : {FusedForm::vnni, FusedForm::bytes}) {
        const FusedRowKernels* rk = fusedRowKernels(form);
        if (!rk) continue;
        for (const auto& [rows, n, k, blockRows] : {std::tuple{77, 320, 96, 12}, {16, 64, 64, 16}, {203, 160, 256, 64}}) {
            SCOPED_TRACE(std::to_string(int(form)) + " " + std::to_string(rows) + "x" + std::to_string(n) + "x" +
                         std::to_string(k) + " blocks of " + std::to_string(blockRows));
            const Weights weights(n, k, rng);
            const GgmlTensor& w = weights.w;
            const int64_t ldc = n + 5, padded = (rows + 3) / 4 * 4;
            std::vector<float> a(static_cast<size_t>(padded * k)), bias(static_cast<size_t>(n)), start(static_cast<size_t>(rows * ldc));
            for (auto* v : {&a, &bias, &start})
                for (float& x : *v) x = normal(rng);
            std::vector<uint8_t> levels(static_cast<size_t>(padded * k));
            std::vector<float> scales(static_cast<size_t>(padded * (k / 32)));
            for (int64_t r = 0; r < padded; ++r) rk->quantiseRow(a.data() + r * k, k, levels.data() + r * k, scales.data() + r * (k / 32));
            const ByteRows in{levels.data(), scales.data()};
            std::vector<uint8_t> packed(static_cast<size_t>(rk->packedBytes(w)) + 64);
            uint8_t* const p = packed.data() + (64 - reinterpret_cast<uintptr_t>(packed.data()) % 64) % 64;
            // Pieces of three groups, last first.
            const int64_t groups = rk->groups(w);
            for (int64_t g = (groups - 1) / 3 * 3; g >= 0; g -= 3) rk->pack(w, g, std::min<int64_t>(3, groups - g), p);
            std::vector<int64_t> order;
            for (int64_t m0 = 0; m0 < padded; m0 += blockRows) order.push_back(m0);
            std::shuffle(order.begin(), order.end(), rng);
            ThreadPool single(1);
            for (ProductEpilogue e : {ProductEpilogue::store, ProductEpilogue::accumulate, ProductEpilogue::gelu}) {
                std::vector<float> expected = start, c = start;
                ASSERT_TRUE(fusedByteProduct(form, single, w, bias.data(), in, rows, expected.data(), ldc, e,
                                             ProductSplit::panelPerThread));
                for (const int64_t m0 : order)
                    rk->rows(w, p, bias.data(), in, rows, m0, std::min(padded, m0 + blockRows), c.data(), ldc, e, nullptr);
                EXPECT_EQ(c, expected) << "epilogue " << int(e);
            }
            std::vector<uint8_t> wantLevels(static_cast<size_t>(padded * n)), gotLevels(wantLevels.size());
            std::vector<float> wantScales(static_cast<size_t>(padded * (n / 32))), gotScales(wantScales.size());
            const ByteRows want{wantLevels.data(), wantScales.data()}, got{gotLevels.data(), gotScales.data()};
            ASSERT_TRUE(fusedByteProduct(form, single, w, bias.data(), in, rows, nullptr, 0, ProductEpilogue::store,
                                         ProductSplit::panelPerThread, &want));
            for (const int64_t m0 : order)
                rk->rows(w, p, bias.data(), in, rows, m0, std::min(padded, m0 + blockRows), nullptr, 0, ProductEpilogue::store, &got);
            EXPECT_EQ(gotLevels, wantLevels);
            EXPECT_EQ(gotScales, wantScales);
        }
        EXPECT_EQ(rk->groups(Weights(48, 64, rng).w), 0);
    }
}

}  // namespace
}  // namespace mb::ggml
