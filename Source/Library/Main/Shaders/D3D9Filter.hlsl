// Direct3D 9 filter code table: the channel mixes of one picture. The pass source is on s0 at
// TEXCOORD0; MIX_SWIZZLE names the source channels that become red, green, blue and alpha.
sampler2D SourceSampler : register(s0);

float4 MixMain(float2 uv : TEXCOORD0) : COLOR0
{
    return tex2D(SourceSampler, uv).MIX_SWIZZLE;
}
