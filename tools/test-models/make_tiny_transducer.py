#!/usr/bin/python3
"""Writes a tiny NeMo-transducer-shaped model (encoder, decoder, joiner) and its token list.

Like the tiny CTC model it hears only loudness. The encoder marks the first frame of every loud
stretch with the running count of such stretches (1, 2, 3 ...) and every other frame with 0. The
decoder's state counts the words emitted so far, and the joiner favours the word token exactly
when the encoder's count is one more than that: greedy transducer decoding then emits one word per
loud stretch and nothing for silence. The metadata is what the recogniser library reads from a NeMo
transducer export.
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LOUDNESS_THRESHOLD = -8.0
WORD = "\u2581word"
BLANK_ID = 1  # the last token, as NeMo exports it


def const(name, value, dtype=np.float32):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)


def save(model, path, metadata=None):
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    onnx.save(model, path)


def make_model(graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="velmora-quilex-tests")
    model.ir_version = 8
    return model


def encoder():
    feats = helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 80, "T"])
    length = helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])
    out = helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, "T"])
    out_len = helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])
    inits = [
        const("threshold", LOUDNESS_THRESHOLD),
        const("zero", 0.0),
        const("one", 1.0),
        const("start0", [0], np.int64),
        const("end1", [1], np.int64),
        const("end_last", [-1], np.int64),
        const("axis_t", [2], np.int64),
        const("axis_t_scalar", 2, np.int64),
    ]
    nodes = [
        helper.make_node("ReduceMean", ["audio_signal"], ["mean"], axes=[1], keepdims=1),  # (N,1,T)
        helper.make_node("Greater", ["mean", "threshold"], ["loud_b"]),
        helper.make_node("Cast", ["loud_b"], ["loud"], to=TensorProto.FLOAT),
        # prev[t] = loud[t-1], prev[0] = 0
        helper.make_node("Slice", ["loud", "start0", "end1", "axis_t"], ["first"]),
        helper.make_node("Mul", ["first", "zero"], ["pad"]),
        helper.make_node("Slice", ["loud", "start0", "end_last", "axis_t"], ["head"]),
        helper.make_node("Concat", ["pad", "head"], ["prev"], axis=2),
        helper.make_node("Sub", ["one", "prev"], ["not_prev"]),
        helper.make_node("Mul", ["loud", "not_prev"], ["edge"]),
        helper.make_node("CumSum", ["edge", "axis_t_scalar"], ["count"]),
        helper.make_node("Mul", ["edge", "count"], ["outputs"]),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(nodes, "tiny_transducer_encoder", [feats, length], [out, out_len], inits)
    return make_model(graph)


def decoder():
    targets = helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1])
    target_length = helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"])
    s0 = helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [1, "N", 1])
    s1 = helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [1, "N", 1])
    out = helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, 1])
    out_len = helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"])
    s0_next = helper.make_tensor_value_info("states", TensorProto.FLOAT, [1, "N", 1])
    s1_next = helper.make_tensor_value_info("162", TensorProto.FLOAT, [1, "N", 1])
    inits = [const("blank", BLANK_ID, np.int32), const("axis0", [0], np.int64)]
    nodes = [
        helper.make_node("Equal", ["targets", "blank"], ["is_blank"]),
        helper.make_node("Not", ["is_blank"], ["is_word_b"]),
        helper.make_node("Cast", ["is_word_b"], ["is_word"], to=TensorProto.FLOAT),  # (N,1)
        helper.make_node("Unsqueeze", ["is_word", "axis0"], ["is_word_u"]),  # (1,N,1)
        helper.make_node("Add", ["states.1", "is_word_u"], ["states"]),
        helper.make_node("Transpose", ["states"], ["outputs"], perm=[1, 2, 0]),  # (N,1,1)
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
    ]
    graph = helper.make_graph(nodes, "tiny_transducer_decoder", [targets, target_length, s0, s1],
                              [out, out_len, s0_next, s1_next], inits)
    return make_model(graph)


def joiner():
    enc = helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", 1, 1])
    dec = helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", 1, 1])
    out = helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, 1, 2])
    inits = [const("one", 1.0), const("two", 2.0), const("zero", 0.0), const("axis3", [3], np.int64)]
    nodes = [
        # word logit = 1 - 2 |enc - dec - 1|: positive only when enc = dec + 1
        helper.make_node("Sub", ["encoder_outputs", "decoder_outputs"], ["diff"]),
        helper.make_node("Sub", ["diff", "one"], ["off"]),
        helper.make_node("Abs", ["off"], ["dist"]),
        helper.make_node("Mul", ["dist", "two"], ["penalty"]),
        helper.make_node("Sub", ["one", "penalty"], ["word"]),
        helper.make_node("Mul", ["word", "zero"], ["blank"]),
        helper.make_node("Unsqueeze", ["word", "axis3"], ["word_u"]),
        helper.make_node("Unsqueeze", ["blank", "axis3"], ["blank_u"]),
        helper.make_node("Concat", ["word_u", "blank_u"], ["outputs"], axis=3),
    ]
    graph = helper.make_graph(nodes, "tiny_transducer_joiner", [enc, dec], [out], inits)
    return make_model(graph)


def build(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    save(encoder(), os.path.join(out_dir, "encoder.int8.onnx"), {
        "vocab_size": "1",  # without the blank, as NeMo counts
        "subsampling_factor": "1",
        "normalize_type": "",
        "pred_rnn_layers": "1",
        "pred_hidden": "1",
        "model_type": "EncDecHybridRNNTCTCBPEModel",
    })
    save(decoder(), os.path.join(out_dir, "decoder.int8.onnx"))
    save(joiner(), os.path.join(out_dir, "joiner.int8.onnx"))
    with open(os.path.join(out_dir, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write(f"{WORD} 0\n")
        f.write(f"<blk> {BLANK_ID}\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    build(parser.parse_args().out_dir)
