# The beta probes' reference values in model_test.cpp: python3 make_probe_references.py
import math
a=0.1; V=150.0; rho=0.002377; q=0.5*rho*V*V; Q=0.05; Td=0.05; eta=0.2
cw=5/300; ct=3/300
Sw,bw,Sh,bh=150,30,30,10
dist=[3,10]
def probe(CL):  # CL[iced][part]
    out={}
    for i in range(2):
        for p in range(2):
            L=q*CL[i][p]*((Sw/bw) if p==0 else (Sh/bh))
            G=L/(V*rho)
            w=G/(2*math.pi*dist[p])
            Vt=math.sqrt(w*w+V*V-2*w*V*math.cos(a+math.pi/2))
            b=math.asin(math.sin(a+math.pi/2)*w/Vt)
            out[(i,p)]=(L,G,w,Vt,b)
    return out
# wind axes: CLo .2 (k -.1), CL_a 5 (k -.5), CL_q 4 (no k)
CL=[[0,0],[0,0]]
for i in range(2):
    for p,r in enumerate([cw,ct]):
        CLo=0.2*(1+(-0.1*eta if i else 0)); CLa=5*(1+(-0.5*eta if i else 0))
        CL[i][p]=CLo+CLa*a+4*Td*r
o=probe(CL)
for k,v in sorted(o.items()): print('wind',k,['%.17g'%x for x in v])
print('Dbeta wing %.17g tail %.17g'%(abs(o[(0,0)][4]-o[(1,0)][4]),abs(o[(0,1)][4]-o[(1,1)][4])))
print('pct wing %.17g tail %.17g'%(o[(1,0)][4]/o[(0,0)][4],o[(1,1)][4]/o[(0,1)][4]))
# body axes: CXo -0.03 (k -.2), CXK 0.1 (no k: times CL sum^2 -> CL sums are 0 here), CZo -0.2 (k -.1), CZ_a -5 (k -.5), CZ_q -4 (no k)
CX=[[0,0],[0,0]];CZ=[[0,0],[0,0]];CL=[[0,0],[0,0]]
for i in range(2):
    for p,r in enumerate([cw,ct]):
        CX[i][p]=-0.03*(1+(-0.2*eta if i else 0))
        CZ[i][p]=-0.2*(1+(-0.1*eta if i else 0)) + -5*(1+(-0.5*eta if i else 0))*a + -4*Q*r
        CL[i][p]=math.sin(a)*CX[i][p]-math.cos(a)*CZ[i][p]
o=probe(CL)
for k,v in sorted(o.items()): print('body',k,['%.17g'%x for x in v])
