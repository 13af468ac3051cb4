#!/usr/bin/python3
"""Writes a tiny llama-architecture GGUF model that answers every chat with one known phrase.

Random weights make the local model server fail its own output checks, so the weights form a
lookup chain instead: attention and feed-forward weights are zero, so each position's hidden state
is just its token's embedding, and the next token depends only on the current one. Every token
outside the phrase leads to the phrase's first character, each character of the phrase to the next,
and the last one to the end-of-text token. Greedy decoding of any prompt therefore answers PHRASE
and stops ("stop"), or is cut short by a smaller max_tokens ("length").

The vocabulary is byte-level: five special tokens and the 256 byte tokens "<0x00>" .. "<0xFF>".
"""
import argparse
import os
import struct

PHRASE = "Ready now."

N_EMBD = 32
N_HEAD = 2
N_FF = 32
N_CTX = 16384
LOGIT = 10.0

SPECIALS = [("<unk>", 2), ("<s>", 3), ("</s>", 3), ("<|im_start|>", 3), ("<|im_end|>", 3)]
EOS = 2
EOT = 4
BYTE_BASE = len(SPECIALS)
N_VOCAB = BYTE_BASE + 256

CHAT_TEMPLATE = (
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}"
)

# GGUF value types.
T_UINT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY, T_INT32 = 4, 6, 7, 8, 9, 5
GGML_F32 = 0
ALIGN = 32


def gguf_string(text):
    data = text.encode("utf-8")
    return struct.pack("<Q", len(data)) + data


def kv(key, vtype, value):
    out = gguf_string(key) + struct.pack("<I", vtype)
    if vtype == T_STRING:
        return out + gguf_string(value)
    if vtype == T_UINT32:
        return out + struct.pack("<I", value)
    if vtype == T_INT32:
        return out + struct.pack("<i", value)
    if vtype == T_FLOAT32:
        return out + struct.pack("<f", value)
    if vtype == T_BOOL:
        return out + struct.pack("<?", value)
    raise ValueError(vtype)


def kv_array(key, etype, values):
    out = gguf_string(key) + struct.pack("<IIQ", T_ARRAY, etype, len(values))
    for v in values:
        if etype == T_STRING:
            out += gguf_string(v)
        elif etype == T_FLOAT32:
            out += struct.pack("<f", v)
        elif etype == T_INT32:
            out += struct.pack("<i", v)
        else:
            raise ValueError(etype)
    return out


def byte_token(b):
    return BYTE_BASE + b


def matrix(rows, cols, cells=None):
    """rows x cols floats, row-major (ggml ne = [cols, rows]); `cells` maps (row, col) to a value."""
    values = [0.0] * (rows * cols)
    for (r, c), v in (cells or {}).items():
        values[r * cols + c] = v
    return struct.pack("<%df" % len(values), *values)


def build():
    phrase = PHRASE.encode("ascii")
    assert len(set(phrase)) == len(phrase), "the chain needs distinct characters"
    assert len(phrase) + 1 <= N_EMBD
    # Dimension 0: every token outside the phrase; dimension k + 1: the phrase's k-th character.
    dim_of = {byte_token(b): k + 1 for k, b in enumerate(phrase)}
    successor = {0: byte_token(phrase[0])}
    for k in range(len(phrase)):
        successor[k + 1] = byte_token(phrase[k + 1]) if k + 1 < len(phrase) else EOS

    embd = matrix(N_VOCAB, N_EMBD, {(t, dim_of.get(t, 0)): 1.0 for t in range(N_VOCAB)})
    output = matrix(N_VOCAB, N_EMBD, {(tok, dim): LOGIT for dim, tok in successor.items()})
    ones = struct.pack("<%df" % N_EMBD, *([1.0] * N_EMBD))

    tensors = [
        ("token_embd.weight", [N_EMBD, N_VOCAB], embd),
        ("output_norm.weight", [N_EMBD], ones),
        ("output.weight", [N_EMBD, N_VOCAB], output),
        ("blk.0.attn_norm.weight", [N_EMBD], ones),
        ("blk.0.attn_q.weight", [N_EMBD, N_EMBD], matrix(N_EMBD, N_EMBD)),
        ("blk.0.attn_k.weight", [N_EMBD, N_EMBD], matrix(N_EMBD, N_EMBD)),
        ("blk.0.attn_v.weight", [N_EMBD, N_EMBD], matrix(N_EMBD, N_EMBD)),
        ("blk.0.attn_output.weight", [N_EMBD, N_EMBD], matrix(N_EMBD, N_EMBD)),
        ("blk.0.ffn_norm.weight", [N_EMBD], ones),
        ("blk.0.ffn_gate.weight", [N_EMBD, N_FF], matrix(N_FF, N_EMBD)),
        ("blk.0.ffn_up.weight", [N_EMBD, N_FF], matrix(N_FF, N_EMBD)),
        ("blk.0.ffn_down.weight", [N_FF, N_EMBD], matrix(N_EMBD, N_FF)),
    ]

    tokens = [name for name, _ in SPECIALS] + ["<0x%02X>" % b for b in range(256)]
    types = [t for _, t in SPECIALS] + [6] * 256
    kvs = [
        kv("general.architecture", T_STRING, "llama"),
        kv("general.name", T_STRING, "tiny-chain"),
        kv("general.alignment", T_UINT32, ALIGN),
        kv("llama.context_length", T_UINT32, N_CTX),
        kv("llama.embedding_length", T_UINT32, N_EMBD),
        kv("llama.block_count", T_UINT32, 1),
        kv("llama.feed_forward_length", T_UINT32, N_FF),
        kv("llama.attention.head_count", T_UINT32, N_HEAD),
        kv("llama.attention.head_count_kv", T_UINT32, N_HEAD),
        kv("llama.attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-5),
        kv("llama.rope.dimension_count", T_UINT32, N_EMBD // N_HEAD),
        kv("llama.vocab_size", T_UINT32, N_VOCAB),
        kv("tokenizer.ggml.model", T_STRING, "llama"),
        kv_array("tokenizer.ggml.tokens", T_STRING, tokens),
        kv_array("tokenizer.ggml.scores", T_FLOAT32, [0.0] * N_VOCAB),
        kv_array("tokenizer.ggml.token_type", T_INT32, types),
        kv("tokenizer.ggml.unknown_token_id", T_UINT32, 0),
        kv("tokenizer.ggml.bos_token_id", T_UINT32, 1),
        kv("tokenizer.ggml.eos_token_id", T_UINT32, EOS),
        kv("tokenizer.ggml.eot_token_id", T_UINT32, EOT),
        kv("tokenizer.ggml.add_bos_token", T_BOOL, False),
        kv("tokenizer.ggml.add_space_prefix", T_BOOL, False),
        kv("tokenizer.chat_template", T_STRING, CHAT_TEMPLATE),
    ]

    out = b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(kvs)) + b"".join(kvs)
    offset = 0
    for name, dims, data in tensors:
        out += gguf_string(name) + struct.pack("<I", len(dims))
        out += b"".join(struct.pack("<Q", d) for d in dims)
        out += struct.pack("<IQ", GGML_F32, offset)
        offset += (len(data) + ALIGN - 1) // ALIGN * ALIGN
    out += b"\0" * (-len(out) % ALIGN)
    for _, _, data in tensors:
        out += data + b"\0" * (-len(data) % ALIGN)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="path of the .gguf file to write")
    parser.add_argument("--truncated", action="store_true",
                        help="write only the first half of the file (a broken model)")
    args = parser.parse_args()
    data = build()
    if args.truncated:
        data = data[: len(data) // 2]
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    tmp = args.output + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.output)


if __name__ == "__main__":
    main()
