// The Direct3D 9 model shaders (shader model 3.0): model vertices (rigid, four-bone and eight-bone
// skinned, with or without tangent data for a normal map) lit per pixel by the backend's lights and
// material, and the outline of toon materials.
//   Vertex shader macros: SKIN 0 rigid, 1 four-bone, 2 eight-bone; BUMP 0/1; OUTLINE 0/1 (the
//   position pushed out along the normal by the outline width); FOG_MODE 0 none, 1 exp, 2 exp2,
//   3 linear.
//   Pixel shader macros: BUMP 0/1; LIGHTS 0 unlit, 1 + n lit by the first n device lights (0-6);
//   SPECULAR 0/1.
// Lighting follows the fixed-function rules: per light, attenuation and spot factor times (light
// ambient x material ambient + light diffuse x diffuse x N.L + light specular x specular x
// (N.H)^power); plus global ambient x material ambient + emissive; the alpha is the diffuse alpha.
// The registers are the backend's (base layer) and the model layer's, as the renderer writes them.

#ifdef SKIN
float4 ProjectionColumns[4] : register(c2);  // clip = view position . column
float4 ViewColumns[4] : register(c6);        // view = world position . column
float4 FogParams : register(c10);            // end / range, -1 / range, density, e
float4 MaterialDiffuse : register(c11);
float4 MaterialSpecular : register(c12);
float4 OutlineWidth : register(c42);
float4 MaterialSources : register(c43);      // diffuse from vertex, specular from vertex
float4 TextureTransform[2] : register(c88);
float4 BoneRows[162] : register(c94);        // world rows, or bone matrices of three rows each

struct ModelVertexInput
{
    float4 position : POSITION0;
#if SKIN >= 1
    float4 bones0 : BLENDINDICES0;
    float4 weights0 : BLENDWEIGHT0;
#endif
#if SKIN == 2
    float4 bones1 : BLENDINDICES1;
    float4 weights1 : BLENDWEIGHT1;
#endif
#if BUMP
    float3 tangent : TANGENT0;
    float3 binormal : BINORMAL0;
#endif
    float3 normal : NORMAL0;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv0 : TEXCOORD0;
};

struct ModelVertexOutput
{
    float4 position : POSITION;
    float4 viewPosition : TEXCOORD0;  // w: fog factor
    float4 viewNormal : TEXCOORD1;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv : TEXCOORD2;
#if BUMP
    float4 viewTangent : TEXCOORD3;
    float4 viewBinormal : TEXCOORD4;
#endif
};

// Adds a bone's three rows (its first row number is the vertex's bone index) times the weight.
void AddBone(float bone, float weight, inout float4 row0, inout float4 row1, inout float4 row2)
{
    int at = (int)bone;
    row0 += BoneRows[at] * weight;
    row1 += BoneRows[at + 1] * weight;
    row2 += BoneRows[at + 2] * weight;
}

// Three rows of the local-to-world matrix of this vertex: the world rows, or the blend of the
// bone matrices by the vertex's weights.
void BlendRows(ModelVertexInput input, out float4 row0, out float4 row1, out float4 row2)
{
#if SKIN == 0
    row0 = BoneRows[0];
    row1 = BoneRows[1];
    row2 = BoneRows[2];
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
    return float3(dot(h, ViewColumns[0]), dot(h, ViewColumns[1]), dot(h, ViewColumns[2]));
}

float3 DirectionToView(float3 d)
{
    return float3(dot(d, ViewColumns[0].xyz), dot(d, ViewColumns[1].xyz), dot(d, ViewColumns[2].xyz));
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

ModelVertexOutput VertexMain(ModelVertexInput input)
{
    ModelVertexOutput output;
    float4 row0, row1, row2;
    BlendRows(input, row0, row1, row2);
    float3 world = ToWorld(input.position.xyz, row0, row1, row2);
    float3 worldNormal = DirectionToWorld(input.normal, row0, row1, row2);
#if OUTLINE
    float normalLength = length(worldNormal);
    if (normalLength > 0.0)
        world += worldNormal / normalLength * OutlineWidth.x;
#endif
    float3 view = ToView(world);
    float4 h = float4(view, 1.0);
    output.position = float4(dot(h, ProjectionColumns[0]), dot(h, ProjectionColumns[1]),
                             dot(h, ProjectionColumns[2]), dot(h, ProjectionColumns[3]));
    output.viewPosition = float4(view, FogFactor(view.z));
    output.viewNormal = float4(DirectionToView(worldNormal), 0.0);
    output.diffuse = MaterialSources.x != 0.0 ? input.diffuse : MaterialDiffuse;
    output.specular = MaterialSources.y != 0.0 ? input.specular : MaterialSpecular;
    float4 t = float4(input.uv0.xy, 1.0, 0.0);
    output.uv = float4(dot(t, TextureTransform[0]), dot(t, TextureTransform[1]), 0.0, 0.0);
#if BUMP
    output.viewTangent = float4(DirectionToView(DirectionToWorld(input.tangent, row0, row1, row2)), 0.0);
    output.viewBinormal = float4(DirectionToView(DirectionToWorld(input.binormal, row0, row1, row2)), 0.0);
#endif
    return output;
}
#endif

#ifdef LIGHTS
float4 AmbientEmissive : register(c1);  // global ambient x material ambient + emissive
float4 MaterialPower : register(c4);
float4 FactorColor : register(c5);
float4 FogColor : register(c8);
float4 PremultipliedAlpha : register(c22);
// Six lights of seven rows: view-space position; view-space direction; diffuse; specular; light
// ambient x material ambient; range squared, falloff, attenuation 0, 1; attenuation 2,
// cos(phi / 2), 1 / (cos(theta / 2) - cos(phi / 2)).
float4 LightRows[42] : register(c32);
float4 LightTypes[6] : register(c74);  // x: 0 off, 1 point, 2 spot, 3 directional

sampler2D DiffuseSampler : register(s0);
sampler2D NormalSampler : register(s1);

struct ModelPixelInput
{
    float4 viewPosition : TEXCOORD0;
    float4 viewNormal : TEXCOORD1;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv : TEXCOORD2;
#if BUMP
    float4 viewTangent : TEXCOORD3;
    float4 viewBinormal : TEXCOORD4;
#endif
};

// Adds one light's ambient, diffuse and specular terms. The light's registers are passed by the
// caller with fixed register numbers: indexing the constants by a computed number costs a
// comparison per register in shader model 3.0.
void AddLight(float type, float4 position, float4 direction, float4 lightDiffuse, float4 lightSpecular,
              float4 lightAmbient, float4 rangeFalloff, float4 attenuation2Spot, float3 p, float3 n,
              float3 eye, inout float3 ambient, inout float3 diffuse, inout float3 specular)
{
    float3 toLight;
    float factor = 1.0;
    if (type > 2.5)
    {
        toLight = -normalize(direction.xyz);
    }
    else
    {
        float3 v = position.xyz - p;
        float distanceSquared = dot(v, v);
        float d = sqrt(distanceSquared);
        toLight = d > 0.0 ? v / d : float3(0.0, 0.0, 1.0);
        factor = distanceSquared > rangeFalloff.x ? 0.0
               : 1.0 / (rangeFalloff.z + rangeFalloff.w * d + attenuation2Spot.x * distanceSquared);
        if (type > 1.5)
        {
            float rho = dot(-toLight, normalize(direction.xyz));
            float cosPhi = attenuation2Spot.y;
            float spot = rho <= cosPhi ? 0.0
                       : saturate(pow(abs((rho - cosPhi) * attenuation2Spot.z), rangeFalloff.y));
            factor *= spot;
        }
    }
    if (type < 0.5)
        factor = 0.0;
    ambient += lightAmbient.rgb * factor;
    float nl = dot(n, toLight);
    if (nl > 0.0)
    {
        diffuse += lightDiffuse.rgb * nl * factor;
        float3 halfway = normalize(toLight + eye);
        float nh = max(dot(n, halfway), 0.0);
        specular += lightSpecular.rgb * pow(nh, MaterialPower.x) * factor;
    }
}

#define ADD_LIGHT(i) AddLight(LightTypes[i].x, LightRows[i * 7], LightRows[i * 7 + 1], LightRows[i * 7 + 2], \
                              LightRows[i * 7 + 3], LightRows[i * 7 + 4], LightRows[i * 7 + 5], \
                              LightRows[i * 7 + 6], p, n, eye, ambient, diffuseSum, specularSum)

float4 PixelMain(ModelPixelInput input) : COLOR0
{
    float4 colour;
    float4 diffuse = input.diffuse;
#if LIGHTS == 0
    colour = diffuse;
#else
    float3 n = normalize(input.viewNormal.xyz);
#if BUMP
    float3 mapped = tex2D(NormalSampler, input.uv.xy).xyz * 2.0 - 1.0;
    n = normalize(input.viewTangent.xyz * mapped.x + input.viewBinormal.xyz * mapped.y + n * mapped.z);
#endif
    float3 p = input.viewPosition.xyz;
    float3 eye = normalize(-p);
    float3 ambient = float3(0.0, 0.0, 0.0);
    float3 diffuseSum = ambient;
    float3 specularSum = ambient;
#if LIGHTS > 1
    ADD_LIGHT(0);
#endif
#if LIGHTS > 2
    ADD_LIGHT(1);
#endif
#if LIGHTS > 3
    ADD_LIGHT(2);
#endif
#if LIGHTS > 4
    ADD_LIGHT(3);
#endif
#if LIGHTS > 5
    ADD_LIGHT(4);
#endif
#if LIGHTS > 6
    ADD_LIGHT(5);
#endif
    colour.rgb = saturate(AmbientEmissive.rgb + ambient + diffuseSum * diffuse.rgb);
    colour.a = diffuse.a;
#endif
    colour *= tex2D(DiffuseSampler, input.uv.xy);
#if LIGHTS != 0 && SPECULAR
    colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#endif
    colour.rgb = lerp(FogColor.rgb, colour.rgb, input.viewPosition.w);
    colour.a *= FactorColor.a;
    if (PremultipliedAlpha.x != 0.0)
        colour.rgb *= colour.a;
    return colour;
}
#endif
