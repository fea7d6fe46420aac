// The Direct3D 11 model shaders: model vertices (rigid, four-bone and eight-bone skinned, with or
// without tangent data for a normal map) lit per pixel by the backend's lights and material.
//   Vertex shader macros: SKIN 0 rigid, 1 four-bone, 2 eight-bone; BUMP 0/1; OUTLINE 0/1 (the
//   position pushed out along the normal by the outline width); FOG_MODE 0 none, 1 exp, 2 exp2,
//   3 linear.
//   Pixel shader macros: BUMP 0/1; LIGHTS 0 unlit, 1 + n lit by the first n device lights (0-6);
//   OUTLINE 0/1 (the material colour only); ALPHA_VARIANT 0 (alpha above the reference) or 1 (the
//   comparison function of the pixel parameters); TOON 0 plain, 1 toon, 2 second toon type.
//   Both: SHADOW 0/1 (the shadow maps of the draw state darken the first three lights).
// The modes of a material (gradation and sphere-map modes, the blend of a second diffuse texture)
// come with the draw in ModelOptions, so that one shader serves every mode of its material kind.
// Lighting follows the fixed-function rules: per light, attenuation and spot factor times (light
// ambient x material ambient + light diffuse x diffuse x N.L + light specular x material specular x
// (N.H)^power); plus global ambient x material ambient + emissive; the alpha is the diffuse alpha.
#include "RvBlendMath.hlsli"

cbuffer Common : register(b0)
{
    // Six lights of seven rows: type (int in x); view-space position, range squared; view-space
    // direction, falloff; diffuse, cos(phi / 2); specular, 1 / (cos(theta / 2) - cos(phi / 2));
    // light ambient x material ambient; attenuation 0, 1, 2.
    float4 LightRows[42];
    float4 MaterialDiffuse;
    float4 MaterialSpecular;
    float4 AmbientEmissive;
    float4 MaterialPower;
    float4 FogParams;   // end / range, -1 / range, density, e
    float4 FogColor;
};

cbuffer Transform : register(b1)
{
    float4 ViewportMatrix[4];
    float4 ProjectionMatrix[4];
    float4 ViewMatrix[3];
    float4 WorldMatrix[3];
    float4 OutlineWidth;
    float4 MaterialSources;  // diffuse from vertex, specular from vertex, specular on
};

cbuffer ShadowAndTextureTransform : register(b2)
{
    float4 ShadowTransform[12];
    float4 TextureTransform[2];
};

cbuffer Skinning : register(b3)
{
    float4 BoneRows[162];  // 54 matrices of three rows; vertex bone indices are row numbers
};

cbuffer PixelParameters : register(b1)
{
    float4 FactorColor;
    float PremultipliedAlpha;
    float AlphaReference;
    float2 PixelParametersUnused;
    int AlphaFunction;
};

cbuffer ModelPixelOptions : register(b3)
{
    // x: diffuse-gradation mode; y: specular-gradation mode (toon), sphere-map mode (second toon
    // type, -1 without a sphere map); z: blend of the second diffuse texture, -1 without one.
    float4 ModelOptions;
};

Texture2D DiffuseTexture : register(t0);
Texture2D NormalTexture : register(t1);
Texture2D SpecularMap : register(t2);
Texture2D DiffuseGradation : register(t3);
Texture2D SpecularGradation : register(t4);
Texture2D SphereTexture : register(t5);
Texture2D SecondTexture : register(t7);
SamplerState DiffuseSampler : register(s0);
SamplerState NormalSampler : register(s1);
SamplerState SpecularMapSampler : register(s2);
SamplerState DiffuseGradationSampler : register(s3);
SamplerState SpecularGradationSampler : register(s4);
SamplerState SphereSampler : register(s5);
SamplerState SecondSampler : register(s7);

// Separate members rather than arrays: arrays in these structs do not interpolate everywhere.
struct ModelPixelInput
{
    float4 position : SV_Position;
    float4 viewPosition : TEXCOORD0;  // w: fog factor
    float4 viewNormal : TEXCOORD1;    // w: specular on
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv : TEXCOORD2;
#if BUMP
    float4 viewTangent : TEXCOORD3;
    float4 viewBinormal : TEXCOORD4;
#endif
#if SHADOW
    float4 shadow0 : TEXCOORD5;  // the world position in each shadow map's light clip space
    float4 shadow1 : TEXCOORD6;
    float4 shadow2 : TEXCOORD7;
#endif
};

cbuffer ShadowParameters : register(b2)
{
    // Per shadow-map slot (two rows): bias, second bias, whether each of the first three lights is
    // shadowed, then the map's width and height.
    float4 ShadowParams[6];
};

Texture2D<float> ShadowMap0 : register(t8);
Texture2D<float> ShadowMap1 : register(t9);
Texture2D<float> ShadowMap2 : register(t10);

#ifdef SKIN
struct ModelVertexInput
{
    float3 position : POSITION0;
    float3 normal : NORMAL0;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv0 : TEXCOORD0;
    float4 uv1 : TEXCOORD1;
#if BUMP
    float3 tangent : TANGENT0;
    float3 binormal : BINORMAL0;
#endif
#if SKIN >= 1
    uint4 bones0 : BLENDINDICES0;
    float4 weights0 : BLENDWEIGHT0;
#endif
#if SKIN == 2
    uint4 bones1 : BLENDINDICES1;
    float4 weights1 : BLENDWEIGHT1;
#endif
};

// Adds a bone's three rows (its first row number is the vertex's bone index) times the weight.
void AddBone(uint bone, float weight, inout float4 row0, inout float4 row1, inout float4 row2)
{
    row0 += BoneRows[bone] * weight;
    row1 += BoneRows[bone + 1] * weight;
    row2 += BoneRows[bone + 2] * weight;
}

// Three rows of the local-to-world matrix of this vertex: the world matrix, or the blend of the
// bone matrices by the vertex's weights.
void BlendRows(ModelVertexInput input, out float4 row0, out float4 row1, out float4 row2)
{
#if SKIN == 0
    row0 = WorldMatrix[0];
    row1 = WorldMatrix[1];
    row2 = WorldMatrix[2];
#else
    row0 = float4(0.0, 0.0, 0.0, 0.0);
    row1 = row0;
    row2 = row0;
    AddBone(input.bones0.x, input.weights0.x, row0, row1, row2);
    AddBone(input.bones0.y, input.weights0.y, row0, row1, row2);
    AddBone(input.bones0.z, input.weights0.z, row0, row1, row2);
    AddBone(input.bones0.w, input.weights0.w, row0, row1, row2);
#if SKIN == 2
    AddBone(input.bones1.x, input.weights1.x, row0, row1, row2);
    AddBone(input.bones1.y, input.weights1.y, row0, row1, row2);
    AddBone(input.bones1.z, input.weights1.z, row0, row1, row2);
    AddBone(input.bones1.w, input.weights1.w, row0, row1, row2);
#endif
#endif
}

float3 ToWorld(float3 p, float4 row0, float4 row1, float4 row2)
{
    float4 h = float4(p, 1.0);
    return float3(dot(h, row0), dot(h, row1), dot(h, row2));
}

float3 DirectionToWorld(float3 d, float4 row0, float4 row1, float4 row2)
{
    return float3(dot(d, row0.xyz), dot(d, row1.xyz), dot(d, row2.xyz));
}

float3 ToView(float3 p)
{
    float4 h = float4(p, 1.0);
    return float3(dot(h, ViewMatrix[0]), dot(h, ViewMatrix[1]), dot(h, ViewMatrix[2]));
}

float3 DirectionToView(float3 d)
{
    return float3(dot(d, ViewMatrix[0].xyz), dot(d, ViewMatrix[1].xyz), dot(d, ViewMatrix[2].xyz));
}

float FogFactor(float depth)
{
#if FOG_MODE == 1
    return saturate(1.0 / pow(FogParams.w, depth * FogParams.z));
#elif FOG_MODE == 2
    return saturate(1.0 / pow(FogParams.w, depth * depth * FogParams.z * FogParams.z));
#elif FOG_MODE == 3
    return saturate(FogParams.x + depth * FogParams.y);
#else
    return 1.0;
#endif
}

ModelPixelInput VertexMain(ModelVertexInput input)
{
    ModelPixelInput output;
    float4 row0, row1, row2;
    BlendRows(input, row0, row1, row2);
    float3 world = ToWorld(input.position, row0, row1, row2);
    float3 worldNormal = DirectionToWorld(input.normal, row0, row1, row2);
#if OUTLINE
    float normalLength = length(worldNormal);
    if (normalLength > 0.0)
        world += worldNormal / normalLength * OutlineWidth.x;
#endif
    float3 view = ToView(world);
    float4 h = float4(view, 1.0);
    output.position = float4(dot(h, ProjectionMatrix[0]), dot(h, ProjectionMatrix[1]),
                             dot(h, ProjectionMatrix[2]), dot(h, ProjectionMatrix[3]));
    output.viewPosition = float4(view, FogFactor(view.z));
    output.viewNormal = float4(DirectionToView(worldNormal), MaterialSources.z);
    output.diffuse = MaterialSources.x != 0.0 ? input.diffuse : MaterialDiffuse;
    output.specular = MaterialSources.y != 0.0 ? input.specular : MaterialSpecular;
    float4 t = float4(input.uv0.xy, 1.0, 0.0);
    output.uv = float4(dot(t, TextureTransform[0]), dot(t, TextureTransform[1]), input.uv1.xy);
#if BUMP
    output.viewTangent = float4(DirectionToView(DirectionToWorld(input.tangent, row0, row1, row2)), 0.0);
    output.viewBinormal = float4(DirectionToView(DirectionToWorld(input.binormal, row0, row1, row2)), 0.0);
#endif
#if SHADOW
    float4 place = float4(world, 1.0);
    output.shadow0 = float4(dot(place, ShadowTransform[0]), dot(place, ShadowTransform[1]), dot(place, ShadowTransform[2]),
                            dot(place, ShadowTransform[3]));
    output.shadow1 = float4(dot(place, ShadowTransform[4]), dot(place, ShadowTransform[5]), dot(place, ShadowTransform[6]),
                            dot(place, ShadowTransform[7]));
    output.shadow2 = float4(dot(place, ShadowTransform[8]), dot(place, ShadowTransform[9]), dot(place, ShadowTransform[10]),
                            dot(place, ShadowTransform[11]));
#endif
    return output;
}
#endif

#ifdef LIGHTS
// The shadow-map texel under a point in light clip space (size: the map's width and height).
int3 ShadowTexel(float4 coordinates, float2 size)
{
    float w = coordinates.w > 0.0 ? coordinates.w : 1.0;
    float2 uv = float2(coordinates.x / w * 0.5 + 0.5, 0.5 - coordinates.y / w * 0.5);
    return int3(int2(clamp(uv * size, float2(0.0, 0.0), size - 1.0)), 0);
}

// 1 where the point lies in front of the stored depth or outside the map.
float ShadowLit(float stored, float4 coordinates, float bias)
{
    float w = coordinates.w > 0.0 ? coordinates.w : 1.0;
    float3 p = coordinates.xyz / w;
    float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    float inside = coordinates.w > 0.0 && uv.x >= 0.0 && uv.y >= 0.0 && uv.x < 1.0 && uv.y < 1.0 ? 1.0 : 0.0;
    float lit = p.z - bias <= stored ? 1.0 : 0.0;
    return 1.0 - inside * (1.0 - lit);
}

// How much of each of the first three lights reaches the pixel.
float3 ShadowFactors(ModelPixelInput input)
{
    float3 factors = float3(1.0, 1.0, 1.0);
#if SHADOW
    float lit0 = ShadowLit(ShadowMap0.Load(ShadowTexel(input.shadow0, ShadowParams[1].yz)), input.shadow0, ShadowParams[0].x);
    float lit1 = ShadowLit(ShadowMap1.Load(ShadowTexel(input.shadow1, ShadowParams[3].yz)), input.shadow1, ShadowParams[2].x);
    float lit2 = ShadowLit(ShadowMap2.Load(ShadowTexel(input.shadow2, ShadowParams[5].yz)), input.shadow2, ShadowParams[4].x);
    factors *= 1.0 - float3(ShadowParams[0].z, ShadowParams[0].w, ShadowParams[1].x) * (1.0 - lit0);
    factors *= 1.0 - float3(ShadowParams[2].z, ShadowParams[2].w, ShadowParams[3].x) * (1.0 - lit1);
    factors *= 1.0 - float3(ShadowParams[4].z, ShadowParams[4].w, ShadowParams[5].x) * (1.0 - lit2);
#endif
    return factors;
}

float4 LightRow(int light, int row)
{
    return LightRows[light * 7 + row];
}

// Adds one light's ambient, diffuse and specular terms.
void AddLight(int light, float3 p, float3 n, float3 eye, float shadow, inout float3 ambient, inout float3 diffuse,
              inout float3 specular, inout float intensity)
{
    int type = asint(LightRow(light, 0).x);
    if (type < 1 || type > 3)
        return;
    float4 positionRange = LightRow(light, 1);
    float4 directionFalloff = LightRow(light, 2);
    float4 diffuseCosPhi = LightRow(light, 3);
    float4 specularSpotScale = LightRow(light, 4);
    float3 attenuation = LightRow(light, 6).xyz;
    float3 toLight;
    float factor = 1.0;
    if (type == 3)
    {
        toLight = -normalize(directionFalloff.xyz);
    }
    else
    {
        float3 v = positionRange.xyz - p;
        float distanceSquared = dot(v, v);
        float d = sqrt(distanceSquared);
        toLight = d > 0.0 ? v / d : float3(0.0, 0.0, 1.0);
        factor = distanceSquared > positionRange.w ? 0.0
               : 1.0 / (attenuation.x + attenuation.y * d + attenuation.z * distanceSquared);
        if (type == 2)
        {
            float rho = dot(-toLight, normalize(directionFalloff.xyz));
            float cosPhi = diffuseCosPhi.w;
            float spot = rho <= cosPhi ? 0.0
                       : saturate(pow(abs((rho - cosPhi) * specularSpotScale.w), directionFalloff.w));
            factor *= spot;
        }
    }
    ambient += LightRow(light, 5).rgb * factor;
    factor *= shadow;  // shadows take the diffuse and specular terms
    float nl = dot(n, toLight);
#if TOON == 2
    diffuse += diffuseCosPhi.rgb;
#endif
    if (nl > 0.0)
    {
        intensity += nl * factor;
#if TOON != 2
        diffuse += diffuseCosPhi.rgb * nl * factor;
#endif
        float3 halfway = normalize(toLight + eye);
        float nh = max(dot(n, halfway), 0.0);
        specular += specularSpotScale.rgb * pow(nh, MaterialPower.x) * factor;
    }
}

float4 Texel(float2 uv)
{
    return DiffuseTexture.Sample(DiffuseSampler, uv);
}

// The diffuse texture, with the second one over it by the material's blend.
float4 DiffuseTexel(float4 uv)
{
    float4 first = Texel(uv.xy);
    float kind = ModelOptions.z;
    if (kind < 0.0)
        return first;
    float4 second = SecondTexture.Sample(SecondSampler, uv.zw);
    float3 rgb = kind == 1.0 ? first.rgb + second.rgb
               : kind == 2.0 ? first.rgb * second.rgb
               : kind == 3.0 ? first.rgb * second.rgb * 2.0
                             : lerp(first.rgb, second.rgb, second.a);
    return float4(saturate(rgb), first.a);
}

// A colour scaled so that its largest component is 1; white for black or grey.
float3 ToMaxOne(float3 c)
{
    float high = max(c.r, max(c.g, c.b));
    float low = min(c.r, min(c.g, c.b));
    if (c.r + c.g + c.b < 0.00001 || high - low < 0.00001)
        return float3(1.0, 1.0, 1.0);
    return c / high;
}

float Largest(float3 c)
{
    return max(c.r, max(c.g, c.b));
}

// A gradation combined with the colour by its mode: 0 by the gradation's alpha, 2 multiplied.
float3 ApplyGradation(float3 colour, float4 gradation, float mode)
{
    if (mode == 0.0)
        return lerp(colour, gradation.rgb, gradation.a);
    if (mode == 2.0)
        return colour * gradation.rgb;
    return colour;
}

float4 PixelMain(ModelPixelInput input) : SV_Target
{
    float4 colour;
#if OUTLINE
    colour = float4(MaterialDiffuse.rgb, 1.0) * Texel(input.uv.xy);
#else
    float4 diffuse = input.diffuse;
#if LIGHTS == 0
    colour = diffuse;
#else
    float3 n = normalize(input.viewNormal.xyz);
#if BUMP
    float3 mapped = NormalTexture.Sample(NormalSampler, input.uv.xy).xyz * 2.0 - 1.0;
    n = normalize(input.viewTangent.xyz * mapped.x + input.viewBinormal.xyz * mapped.y + n * mapped.z);
#endif
    float3 p = input.viewPosition.xyz;
    float3 eye = normalize(-p);
    float3 ambient = float3(0.0, 0.0, 0.0);
    float3 diffuseSum = ambient;
    float3 specularSum = ambient;
    float intensity = 0.0;
    float3 shadows = ShadowFactors(input);
    [loop] for (int light = 0; light < LIGHTS - 1; light++)
    {
        float shadow = light == 0 ? shadows.x : light == 1 ? shadows.y : light == 2 ? shadows.z : 1.0;
        AddLight(light, p, n, eye, shadow, ambient, diffuseSum, specularSum, intensity);
    }
    specularSum *= SpecularMap.Sample(SpecularMapSampler, input.uv.xy).rgb;
#if TOON == 1
    // Lit by the hue of the light only; the gradation at the largest lit component shades it.
    colour = float4(diffuse.rgb * ToMaxOne(diffuseSum), diffuse.a) * DiffuseTexel(input.uv);
    float lit = Largest(AmbientEmissive.rgb + ambient + diffuseSum);
    colour.rgb = ApplyGradation(colour.rgb, DiffuseGradation.Sample(DiffuseGradationSampler, float2(lit, lit)), ModelOptions.x);
    if (input.viewNormal.w != 0.0)
    {
        float shine = Largest(specularSum);
        float4 gradation = SpecularGradation.Sample(SpecularGradationSampler, float2(shine, shine));
        float3 highlight = gradation.rgb * input.specular.rgb * ToMaxOne(specularSum);
        if (ModelOptions.y == 0.0)
            colour.rgb = lerp(colour.rgb, highlight, gradation.a);
        else if (ModelOptions.y == 1.0)
            colour.rgb = saturate(colour.rgb + highlight);
    }
#elif TOON == 2
    // The lights' colours without their angles; the gradation at the summed intensity shades it.
    colour = float4(saturate(diffuse.rgb * diffuseSum + AmbientEmissive.rgb + ambient), diffuse.a) * DiffuseTexel(input.uv);
    colour.rgb = ApplyGradation(colour.rgb, DiffuseGradation.Sample(DiffuseGradationSampler, float2(intensity, intensity)),
                                ModelOptions.x);
    if (ModelOptions.y == 1.0 || ModelOptions.y == 2.0)
    {
        float2 sphereUv = float2(n.x * 0.5 + 0.5, 0.5 - n.y * 0.5);
        float3 sphere = SphereTexture.Sample(SphereSampler, sphereUv).rgb;
        colour.rgb = ModelOptions.y == 1.0 ? saturate(colour.rgb + sphere) : colour.rgb * sphere;
    }
    if (input.viewNormal.w != 0.0)
        colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#else
    colour.rgb = saturate(AmbientEmissive.rgb + ambient + diffuseSum * diffuse.rgb);
    colour.a = diffuse.a;
    colour *= DiffuseTexel(input.uv);
    if (input.viewNormal.w != 0.0)
        colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#endif
#endif
#if LIGHTS == 0
    colour *= DiffuseTexel(input.uv);
#endif
#endif
    colour.rgb = lerp(FogColor.rgb, colour.rgb, input.viewPosition.w);
    colour.a *= FactorColor.a;
#if ALPHA_VARIANT
    if (AlphaTestPasses(colour.a, AlphaReference, (float)AlphaFunction) == 0.0)
        discard;
#else
    if (AlphaAbove(colour.a, AlphaReference) == 0.0)
        discard;
#endif
    if (PremultipliedAlpha != 0.0)
        colour.rgb *= colour.a;
    return colour;
}
#endif
