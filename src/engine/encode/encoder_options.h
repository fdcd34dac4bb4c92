// The video encoder's options as the driver keeps them. Members carry the
// codec library's names; the output set-up copies them onto the encoder
// (members where FFmpeg still has them, private options otherwise).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kf {

struct TEncodingParameters {
    int64_t bit_rate = 0;
    int32_t bit_rate_tolerance = 0;
    int32_t qmin = 0;
    int32_t lmin = 0;
    int32_t mb_lmin = 0;
    int32_t qmax = 0;
    int32_t lmax = 0;
    int32_t mb_lmax = 0;
    int32_t max_qdiff = 0;
    float qblur = 0;
    float rc_qsquish = 0;
    float qcompress = 0;
    std::string rc_eq;
    int32_t rc_buffer_size = 0;
    int32_t rc_initial_buffer_occupancy = 0;
    float rc_buffer_aggressivity = 0;
    int64_t rc_max_rate = 0;
    int64_t rc_min_rate = 0;
    float rc_initial_cplx = 0;
    float b_quant_factor = 0;
    float b_quant_offset = 0;
    float i_quant_factor = 0;
    float i_quant_offset = 0;
    int32_t intra_quant_bias = 0;
    int32_t inter_quant_bias = 0;
    int32_t me_method = 0;
    int32_t max_b_frames = 0;
    int32_t workaround_bugs = 0;
    // The encoder receives this value minus 8.
    int32_t intra_dc_precision = 0;
    int32_t me_penalty_compensation = 0;
    int32_t gop_size = 0;
    int32_t mux_rate = 0;
    int32_t packet_size = 0;
    // Output context timing, microseconds.
    int64_t preload = 0;
    int64_t max_delay = 0;

    // Passed through as they stand (0 or empty unless a caller sets them).
    int32_t flags = 0;  // pass number and similar flags
    int32_t strict_std_compliance = 0;
    int32_t scenechange_threshold = 0;
    int32_t pre_me = 0;
    int32_t error_rate = 0;
    int32_t me_threshold = 0;
    int32_t mb_threshold = 0;
    int32_t frame_skip_threshold = 0;
    int32_t frame_skip_factor = 0;
    int32_t frame_skip_exp = 0;
    int32_t frame_skip_cmp = 0;
    int32_t me_range = 0;
    std::vector<uint16_t> intra_matrix;  // empty: the codec's own
    std::vector<uint16_t> inter_matrix;
    std::string title;
    std::string author;
    std::string copyright;
    std::string comment;

    // The drawn-picture encoder's further options (its own defaults are set by
    // TFFMpeg_encoder::SetDefaultParameters).
    int32_t video_codec = 2;  // our codec number
    int32_t frame_rate_num = 25;
    int32_t frame_rate_den = 1;
    bool intra_only = false;
    int32_t pix_fmt = 0;  // 0 planar YUV 4:2:0
    double aspect = 4.0 / 3.0;
    float fixed_quantizer = 0;  // 0: rate control
    int32_t ildct_cmp = 0;
    int32_t nsse_weight = 0;
    bool strict_gop = false;
    bool closed_gop = false;
    int32_t top_field_first = -1;
    int32_t audio_codec = 0;  // 0: the multiplexer's default (MPEG audio)
    int64_t audio_bit_rate = 0;
    int32_t audio_channels = 0;
    int32_t audio_sample_rate = 0;
    // Block flags (off: the codec's default).
    bool flag_unrestricted_mv = false;
    bool flag_slice_structure = false;
    bool flag_advanced_intra = false;
    bool flag_four_mv = false;
    bool flag_obmc = false;
    bool flag_loop_filter = false;
    bool flag_data_partitioning = false;
    bool flag_alternate_scan = false;
    bool flag_trellis = false;
    bool flag_scan_offset = false;
    bool flag_qpel = false;
    bool flag_qp_rd = false;
    bool flag_cbp_rd = false;
    bool flag_interlaced_dct = false;
    bool flag_interlaced_me = false;
    bool flag_bitexact = false;
    bool flag_psnr = false;
    bool flag_pass1 = false;
    bool flag_pass2 = false;
};

// One quantiser step in lambda units (FF_QP2LAMBDA).
constexpr int32_t kQp2Lambda = 118;

// The driver's defaults for DVD video.
inline void SetDefaultParameters(TEncodingParameters& p)
{
    p = TEncodingParameters{};
    p.bit_rate = 6000000;
    p.bit_rate_tolerance = 3000000;
    p.qmin = 1;
    p.lmin = p.mb_lmin = 1 * kQp2Lambda;
    p.qmax = 31;
    p.lmax = p.mb_lmax = 31 * kQp2Lambda;
    p.max_qdiff = 3;
    p.qblur = 0.5f;
    p.rc_qsquish = 0.0f;
    p.qcompress = 0.5f;
    p.rc_eq = "tex^qComp";
    p.rc_buffer_size = 1835008;
    p.rc_initial_buffer_occupancy = p.rc_buffer_size * 3 / 4;
    p.rc_buffer_aggressivity = 1.0f;
    p.rc_max_rate = 9000000;
    p.rc_min_rate = 0;
    p.rc_initial_cplx = 0;
    p.b_quant_factor = 1.25f;
    p.b_quant_offset = 1.25f;
    p.i_quant_factor = -0.8f;
    p.i_quant_offset = 0.0f;
    p.intra_quant_bias = 999999;
    p.inter_quant_bias = 999999;
    p.me_method = 5;
    p.max_b_frames = 0;
    p.workaround_bugs = 1;
    p.intra_dc_precision = 8;
    p.me_penalty_compensation = 256;
    // FFmpeg's own choice (vertical SAD): with interlaced DCT its MPEG-2
    // encoder has no field comparison for plain SAD and crashes.
    p.ildct_cmp = 8;
    p.gop_size = 12;
    p.mux_rate = 0;
    p.packet_size = 0;
    p.preload = 500000;
    p.max_delay = 500000;
}

}  // namespace kf

struct AVCodecContext;

namespace kf {

// Copies the video options onto an allocated (not yet opened) encoder context:
// members where FFmpeg 5.1 keeps them, private options otherwise. Answers an
// empty string, or the name of the first option the encoder refused.
std::string ApplyVideoParameters(AVCodecContext* ctx, const TEncodingParameters& p);

}  // namespace kf
