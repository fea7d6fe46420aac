// Direct3D 11 full-rectangle copies: the transfer vertex shaders (TEXCOORD_COUNT 2 or 8 texture
// coordinates), the simple transfer pixel shader and the mask pixel shaders, which keep the
// first source's colour where the mask byte of the second source is 0 (MASK_REVERSE: not 0).
// MASK_CHANNEL picks the mask byte: 0 alpha, 1 red, 2 green, 3 blue.
Texture2D SourceTexture : register(t0);
Texture2D SecondTexture : register(t1);
SamplerState SourceSampler : register(s0);
SamplerState SecondSampler : register(s1);

struct TransferPixelInput
{
    float4 position : SV_Position;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
};

#ifdef TEXCOORD_COUNT
// Texture coordinates are separate members: an array member would reach the pixel shaders
// with its later elements undefined on some compilers.
#if TEXCOORD_COUNT == 8
#define TRANSFER_EXTRA_COORDS                                                                      \
    float2 uv2 : TEXCOORD2;                                                                        \
    float2 uv3 : TEXCOORD3;                                                                        \
    float2 uv4 : TEXCOORD4;                                                                        \
    float2 uv5 : TEXCOORD5;                                                                        \
    float2 uv6 : TEXCOORD6;                                                                        \
    float2 uv7 : TEXCOORD7;
#else
#define TRANSFER_EXTRA_COORDS
#endif

struct TransferVertexInput
{
    float2 position : POSITION0;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
    TRANSFER_EXTRA_COORDS
};

struct TransferVertexOutput
{
    float4 position : SV_Position;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
    TRANSFER_EXTRA_COORDS
};

TransferVertexOutput TransferVertexMain(TransferVertexInput input)
{
    TransferVertexOutput output = (TransferVertexOutput)0;
    output.position = float4(input.position, 0.0, 1.0);
    output.uv0 = input.uv0;
    output.uv1 = input.uv1;
#if TEXCOORD_COUNT == 8
    output.uv2 = input.uv2;
    output.uv3 = input.uv3;
    output.uv4 = input.uv4;
    output.uv5 = input.uv5;
    output.uv6 = input.uv6;
    output.uv7 = input.uv7;
#endif
    return output;
}
#endif

float4 TransferPixelMain(TransferPixelInput input) : SV_Target
{
    return SourceTexture.Sample(SourceSampler, input.uv0);
}

#ifdef MASK_CHANNEL
float4 MaskMain(TransferPixelInput input) : SV_Target
{
    float4 mask = SecondTexture.Sample(SecondSampler, input.uv1);
#if MASK_CHANNEL == 0
    float value = mask.a;
#elif MASK_CHANNEL == 1
    float value = mask.r;
#elif MASK_CHANNEL == 2
    float value = mask.g;
#else
    float value = mask.b;
#endif
    bool masked = floor(value * 255.0 + 0.5) != 0.0;
#if MASK_REVERSE
    masked = !masked;
#endif
    if (masked)
        discard;
    return SourceTexture.Sample(SourceSampler, input.uv0);
}
#endif
