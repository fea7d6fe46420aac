// The Direct3D 11 standard shaders of 2D and simple 3D drawing: one vertex shader per vertex kind
// (VERTEX_KIND 0-6) and the pixel shaders of the blend-table classes.
//   Pixel shader macros: CLASS 0-6; TEXTURED 0/1; BLEND_TYPE 0 plain texture, 1 cross-fade,
//   2 wipe, 3 alpha map; IGNORE_COLOR (the shader-variant flag: the texture gives only alpha);
//   IGNORE_ALPHA (the opaque bit: the texture's alpha is not used); ALPHA_VARIANT 0 (the pixel
//   must be above the reference) or 1 (the comparison function of the pixel parameters).
#include "RvBlendMath.hlsli"

cbuffer Transform : register(b1)
{
    float4 ViewportMatrix[4];
    float4 ProjectionMatrix[4];
    float4 ViewMatrix[3];
    float4 WorldMatrix[3];
    float4 OutlineWidth;
    float4 MaterialSources;
};

cbuffer ShadowAndTextureTransform : register(b2)
{
    float4 ShadowTransform[12];
    float4 TextureTransform[2];
};

cbuffer PixelParameters : register(b1)
{
    float4 FactorColor;
    float PremultipliedAlpha;
    float AlphaReference;
    float2 PixelParametersUnused;
    int AlphaFunction;
};

Texture2D DrawTexture : register(t0);
Texture2D BlendTexture : register(t1);
SamplerState DrawSampler : register(s0);
SamplerState BlendSampler : register(s1);

struct StandardVertexOutput
{
    float4 position : SV_Position;
    float4 diffuse : COLOR0;
    float2 uv : TEXCOORD0;
    float2 blendUv : TEXCOORD1;
};

#ifdef VERTEX_KIND
struct VertexInput
{
#if VERTEX_KIND <= 2
    float4 position : POSITION0;
#else
    float3 position : POSITION0;
#endif
#if VERTEX_KIND == 6
    float4 position1 : POSITION1;
#endif
#if VERTEX_KIND == 5 || VERTEX_KIND == 6
    float3 normal : NORMAL0;
#endif
#if VERTEX_KIND == 6
    float3 tangent : TANGENT0;
    float3 binormal : BINORMAL0;
#endif
    float4 diffuse : COLOR0;
#if VERTEX_KIND == 2 || VERTEX_KIND == 5 || VERTEX_KIND == 6
    float4 specular : COLOR1;
#endif
#if VERTEX_KIND == 1 || VERTEX_KIND == 2 || VERTEX_KIND >= 4
    float2 uv : TEXCOORD0;
#endif
#if VERTEX_KIND == 2 || VERTEX_KIND == 5 || VERTEX_KIND == 6
    float2 uv1 : TEXCOORD1;
#endif
};

float4 TransformRows4(float4 p, float4 rows[4])
{
    return float4(dot(p, rows[0]), dot(p, rows[1]), dot(p, rows[2]), dot(p, rows[3]));
}

float4 ToClip3D(float3 position)
{
    float4 p = float4(position, 1.0);
    float4 world = float4(dot(p, WorldMatrix[0]), dot(p, WorldMatrix[1]), dot(p, WorldMatrix[2]), 1.0);
    float4 view = float4(dot(world, ViewMatrix[0]), dot(world, ViewMatrix[1]), dot(world, ViewMatrix[2]), 1.0);
    return TransformRows4(view, ProjectionMatrix);
}

float2 TransformUv(float2 uv)
{
    float4 t = float4(uv, 1.0, 0.0);
    return float2(dot(t, TextureTransform[0]), dot(t, TextureTransform[1]));
}

StandardVertexOutput VertexMain(VertexInput input)
{
    StandardVertexOutput output;
#if VERTEX_KIND <= 2
    // Screen positions with rhw: to clip space through the viewport matrix, w = 1 / rhw.
    float rhw = input.position.w != 0.0 ? input.position.w : 1.0;
    output.position = TransformRows4(float4(input.position.xyz, 1.0), ViewportMatrix) / rhw;
#else
    output.position = ToClip3D(input.position);
#endif
    output.diffuse = input.diffuse;
#if VERTEX_KIND == 0 || VERTEX_KIND == 3
    output.uv = float2(0.0, 0.0);
    output.blendUv = float2(0.0, 0.0);
#elif VERTEX_KIND == 1
    output.uv = input.uv;
    output.blendUv = input.uv;
#elif VERTEX_KIND == 2
    output.uv = input.uv1;
    output.blendUv = input.uv;
#elif VERTEX_KIND == 4
    output.uv = TransformUv(input.uv);
    output.blendUv = output.uv;
#else
    output.uv = TransformUv(input.uv);
    output.blendUv = input.uv1;
#endif
    return output;
}
#endif

#ifdef CLASS
float4 PixelMain(StandardVertexOutput input) : SV_Target
{
    float4 diffuse = input.diffuse;
    float4 result;
    float3 inverted;
#if TEXTURED
    float4 texel = DrawTexture.Sample(DrawSampler, input.uv);
#if BLEND_TYPE != 0
    float4 blendTexel = BlendTexture.Sample(BlendSampler, input.blendUv);
#else
    float4 blendTexel = texel;
#endif
    TexturedColor(texel, blendTexel, diffuse, FactorColor, FactorColor, BLEND_TYPE, result, inverted);
#else
    result = diffuse;
    inverted = 1.0 - diffuse.rgb;
#endif
    result.rgb = ClassColor(result.rgb, inverted, result.a, diffuse.a, float3(1.0, 1.0, 1.0));
#if ALPHA_VARIANT
    if (AlphaTestPasses(result.a, AlphaReference, (float)AlphaFunction) == 0.0)
        discard;
#else
    if (AlphaAbove(result.a, AlphaReference) == 0.0)
        discard;
#endif
    return result;
}
#endif
