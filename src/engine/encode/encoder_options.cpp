/*
 * Copies a TEncodingParameters onto an encoder context before it is opened. ApplyVideoParameters
 * fills the context's own members first, sends the rest through three small setters as named
 * options, and adds the codec flags. The setters share one string that keeps the name of the first
 * refused option; a refusal stops nothing, so later options are still tried. Pixel format, frame
 * rate, aspect and the fixed quantizer are not read here.
 */
#include "engine/encode/encoder_options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace kf {

namespace {

// Sets one private option; records the first refusal.
void SetOpt(AVCodecContext* ctx, const char* name, const std::string& value, std::string& failed)
{
    // AV_OPT_SEARCH_CHILDREN lets the lookup reach the encoder's private options, which are not
    // among the context's own. The failed.empty() test keeps the first name when several options
    // are refused.
    if (av_opt_set(ctx, name, value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0 && failed.empty())
        failed = name;
}

void SetOpt(AVCodecContext* ctx, const char* name, double value, std::string& failed)
{
    if (av_opt_set_double(ctx, name, value, AV_OPT_SEARCH_CHILDREN) < 0 && failed.empty())
        failed = name;
}

void SetOptInt(AVCodecContext* ctx, const char* name, int64_t value, std::string& failed)
{
    if (av_opt_set_int(ctx, name, value, AV_OPT_SEARCH_CHILDREN) < 0 && failed.empty())
        failed = name;
}

}  // namespace

std::string ApplyVideoParameters(AVCodecContext* ctx, const TEncodingParameters& p)
{
    std::string failed;
    ctx->bit_rate = p.bit_rate;
    ctx->bit_rate_tolerance = p.bit_rate_tolerance;
    ctx->qmin = p.qmin;
    ctx->qmax = p.qmax;
    ctx->mb_lmin = p.mb_lmin;
    ctx->mb_lmax = p.mb_lmax;
    ctx->max_qdiff = p.max_qdiff;
    ctx->qblur = p.qblur;
    ctx->qcompress = p.qcompress;
    // 5.1 refuses a buffer without a maximum rate (a fixed bit rate has neither).
    ctx->rc_buffer_size = p.rc_max_rate > 0 ? p.rc_buffer_size : 0;
    // Follows the same rule as the buffer size: with rc_max_rate at 0 both become 0, while the
    // defaults give 1835008 * 3 / 4 = 1376256 bits.
    ctx->rc_initial_buffer_occupancy = p.rc_max_rate > 0 ? p.rc_initial_buffer_occupancy : 0;
    ctx->rc_max_rate = p.rc_max_rate;
    ctx->rc_min_rate = p.rc_min_rate;
    ctx->b_quant_factor = p.b_quant_factor;
    ctx->b_quant_offset = p.b_quant_offset;
    ctx->i_quant_factor = p.i_quant_factor;
    ctx->i_quant_offset = p.i_quant_offset;
    // With no B pictures and a group size of zero the encoder makes intra pictures alone, whatever
    // the caller's two counts say.
    ctx->max_b_frames = p.intra_only ? 0 : p.max_b_frames;
    ctx->gop_size = p.intra_only ? 0 : p.gop_size;
    ctx->workaround_bugs = p.workaround_bugs;
    // The parameter counts real bits of DC precision and the context counts from 8: 10 becomes 2,
    // while 8 or less becomes 0.
    ctx->intra_dc_precision = p.intra_dc_precision > 8 ? p.intra_dc_precision - 8 : 0;
    ctx->strict_std_compliance = p.strict_std_compliance;
    ctx->me_range = p.me_range;
    ctx->ildct_cmp = p.ildct_cmp;
    ctx->nsse_weight = p.nsse_weight;
    ctx->flags |= p.flags;
    if (p.intra_matrix.size() == 64) {
        // The block must come from av_malloc, because FFmpeg frees the matrix together with the
        // context. A vector of any size but 64 is ignored and the codec's own matrix stays.
        ctx->intra_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
        std::copy(p.intra_matrix.begin(), p.intra_matrix.end(), ctx->intra_matrix);
    }
    if (p.inter_matrix.size() == 64) {
        ctx->inter_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
        std::copy(p.inter_matrix.begin(), p.inter_matrix.end(), ctx->inter_matrix);
    }

    // Options that left the context are the mpeg2video encoder's own now.
    if (!p.rc_eq.empty())
        SetOpt(ctx, "rc_eq", p.rc_eq, failed);
    if (p.lmin > 0)
        SetOptInt(ctx, "lmin", p.lmin, failed);
    if (p.lmax > 0)
        SetOptInt(ctx, "lmax", p.lmax, failed);
    SetOpt(ctx, "qsquish", p.rc_qsquish, failed);
    SetOpt(ctx, "rc_buf_aggressivity", p.rc_buffer_aggressivity, failed);
    SetOpt(ctx, "rc_init_cplx", p.rc_initial_cplx, failed);
    // Old method 5 was EPZS; 1 meant no search.
    SetOpt(ctx, "motion_est", std::string(p.me_method == 1 ? "zero" : "epzs"), failed);
    SetOptInt(ctx, "mepc", p.me_penalty_compensation, failed);
    SetOptInt(ctx, "b_strategy", 0, failed);
    // A closed group forces this scene threshold, because the encoder refuses closed groups
    // together with scene change detection; a threshold from the caller is then ignored.
    if (p.closed_gop) {
        ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        SetOptInt(ctx, "sc_threshold", 1000000000, failed);
    } else if (p.scenechange_threshold != 0) {
        SetOptInt(ctx, "sc_threshold", p.scenechange_threshold, failed);
    }
    // Each + adds to the flags already set, so strict_gop with qp_rd gives "+strict_gop+qp_rd" and
    // leaves the other bits as they are.
    std::string mpv;
    if (p.strict_gop)
        mpv += "+strict_gop";
    if (p.flag_qp_rd)
        mpv += "+qp_rd";
    if (p.flag_cbp_rd)
        mpv += "+cbp_rd";
    if (!mpv.empty())
        SetOpt(ctx, "mpv_flags", mpv, failed);
    if (p.flag_alternate_scan)
        SetOptInt(ctx, "alternate_scan", 1, failed);
    if (p.flag_scan_offset)
        SetOptInt(ctx, "scan_offset", 1, failed);
    if (p.pre_me != 0)
        SetOptInt(ctx, "mepre", p.pre_me, failed);
    if (p.frame_skip_threshold != 0)
        SetOptInt(ctx, "skip_threshold", p.frame_skip_threshold, failed);
    if (p.frame_skip_factor != 0)
        SetOptInt(ctx, "skip_factor", p.frame_skip_factor, failed);
    if (p.frame_skip_exp != 0)
        SetOptInt(ctx, "skip_exp", p.frame_skip_exp, failed);
    if (p.frame_skip_cmp != 0)
        SetOptInt(ctx, "skip_cmp", p.frame_skip_cmp, failed);
    // From here on a switch can turn a feature on but not off: false leaves whatever the context
    // or p.flags already holds.
    if (p.flag_trellis)
        ctx->trellis = 1;
    // Quantiser biases: 999999 meant the codec's default, and 5.1 has no option.

    if (p.flag_four_mv)
        ctx->flags |= AV_CODEC_FLAG_4MV;
    if (p.flag_advanced_intra)
        ctx->flags |= AV_CODEC_FLAG_AC_PRED;
    if (p.flag_loop_filter)
        ctx->flags |= AV_CODEC_FLAG_LOOP_FILTER;
    if (p.flag_qpel)
        ctx->flags |= AV_CODEC_FLAG_QPEL;
    if (p.flag_interlaced_dct)
        ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    if (p.flag_interlaced_me)
        ctx->flags |= AV_CODEC_FLAG_INTERLACED_ME;
    if (p.flag_bitexact)
        ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    if (p.flag_psnr)
        ctx->flags |= AV_CODEC_FLAG_PSNR;
    if (p.flag_pass1)
        ctx->flags |= AV_CODEC_FLAG_PASS1;
    if (p.flag_pass2)
        ctx->flags |= AV_CODEC_FLAG_PASS2;
    // Unrestricted vectors, slice structure, overlapped blocks and data
    // partitioning are H.263/MPEG-4 tools with no mpeg2video counterpart.
    return failed;
}

}  // namespace kf
